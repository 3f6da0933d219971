/*
 * Records, for tests, the order of successful fsync, fdatasync, rename, renameat2 and link calls
 * on paths inside a watched folder. It does this by defining those C functions in the test program
 * and forwarding each one to the next definition that dlsym(RTLD_NEXT) finds. The interposed
 * functions and DiskCalls share one mutex-guarded Recording. A DiskCalls object switches recording
 * on in its constructor and off in its destructor. check_synced_save then scans a snapshot of the
 * recorded calls to judge whether a save went temp sync, move, folder sync in that order.
 */
#include "support/disk_calls.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace skyvane::test {
namespace {

namespace fs = std::filesystem;

// One recording for the whole program, reachable to the end (a call on another thread may come
// after its DiskCalls has gone).
struct Recording {
    std::mutex mutex;
    bool on = false;
    std::vector<fs::path> folders;  // the folder as given and as the system writes it
    std::vector<std::string> calls;
};

Recording& recording() {
    static Recording* r = new Recording;
    return *r;
}

// `path` relative to one of `folders`, or false when it lies outside them.
bool relative_to(const std::vector<fs::path>& folders, const fs::path& path, std::string& out) {
    // The path is made absolute and normalised so that relative paths, or paths containing "." or
    // "..", compare like the stored folders. The comparison is lexical only, which is why the
    // watched folders include a canonical form.
    const fs::path whole = fs::absolute(path).lexically_normal();
    for (const auto& folder : folders) {
        const fs::path relative = whole.lexically_relative(folder);
        // An empty result means the paths are unrelated, and a leading ".." means the path lies
        // outside the folder; the folder itself gives ".". For example, with folder /t, the path
        // /t/a/b gives a/b, while /u gives ../u and is skipped.
        if (relative.empty() || *relative.begin() == "..") continue;
        out = relative.string();
        return true;
    }
    return false;
}

void record_sync(int fd) {
    Recording& r = recording();
    std::lock_guard lock(r.mutex);
    if (!r.on) return;
    char target[4096];
    // fsync receives only a descriptor, so its path is read from the /proc link. readlink does not
    // add a terminator, so the string is built from its length n, with one byte of the buffer left
    // spare.
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return;
    std::string path;
    if (relative_to(r.folders, std::string(target, static_cast<std::size_t>(n)), path))
        r.calls.push_back("sync " + path);
}

void record_move(const char* kind, const char* from, const char* to) {
    Recording& r = recording();
    std::lock_guard lock(r.mutex);
    if (!r.on) return;
    std::string a, b;
    // A move is kept when either end lies inside the folders; an end outside them is written as
    // given.
    const bool in_from = relative_to(r.folders, from, a), in_to = relative_to(r.folders, to, b);
    if (in_from || in_to) r.calls.push_back(std::string(kind) + " " + (in_from ? a : from) + " " + (in_to ? b : to));
}

template <class F>
F next_definition(const char* name) {
    // RTLD_NEXT finds the definition that comes after the test program's own. Without one, the
    // call cannot be forwarded, so the program stops.
    void* found = ::dlsym(RTLD_NEXT, name);
    if (!found) {
        std::fprintf(stderr, "disk_calls: no %s after the test program's own\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(found);
}

}  // namespace

DiskCalls::DiskCalls(const fs::path& folder)
    : folders_{fs::absolute(folder).lexically_normal(), fs::canonical(folder)} {
    Recording& r = recording();
    std::lock_guard lock(r.mutex);
    // A second live object aborts, because the single Recording watches one set of folders.
    if (r.on) {
        std::fprintf(stderr, "disk_calls: one DiskCalls at a time\n");
        std::abort();
    }
    r.on = true;
    r.folders = folders_;
    // Calls left by an earlier object are dropped, so each object starts from an empty list.
    r.calls.clear();
}

DiskCalls::~DiskCalls() {
    Recording& r = recording();
    std::lock_guard lock(r.mutex);
    r.on = false;
}

std::vector<std::string> DiskCalls::calls() const {
    Recording& r = recording();
    std::lock_guard lock(r.mutex);
    return r.calls;
}

std::string DiskCalls::check_synced_save(const fs::path& temp, const fs::path& target) const {
    // The scan works on a snapshot, so calls recorded on other threads cannot change the list
    // during it.
    const std::vector<std::string> seen = calls();
    std::string t, g, folder;
    if (!relative_to(folders_, temp, t) || !relative_to(folders_, target, g))
        return "the files lie outside the watched folder";
    if (!relative_to(folders_, target.parent_path(), folder)) folder = ".";
    // Returns the index of the newest matching entry before position end, or -1 if there is none,
    // by counting down from end-1.
    const auto last_before = [&](std::size_t end, auto&& matches) -> std::ptrdiff_t {
        for (std::size_t i = end; i-- > 0;)
            if (matches(seen[i])) return static_cast<std::ptrdiff_t>(i);
        return -1;
    };
    // The last move of temp onto target is the one judged, so an earlier attempt followed by a
    // later save is judged by the later move.
    const std::ptrdiff_t moved = last_before(seen.size(), [&](const std::string& c) {
        return c == "rename " + t + " " + g || c == "link " + t + " " + g;
    });
    std::string why;
    if (moved < 0) {
        why = "the temporary file was never moved to the target";
    } else {
        const auto before = static_cast<std::size_t>(moved);
        // Only a sync since the temporary file was last moved away counts.
        const std::ptrdiff_t earlier_move = last_before(before, [&](const std::string& c) {
            return c.starts_with("rename " + t + " ") || c.starts_with("link " + t + " ");
        });
        const std::ptrdiff_t synced = last_before(before, [&](const std::string& c) { return c == "sync " + t; });
        bool folder_synced = false;
        // Only a folder sync after the move counts, at any position after it.
        for (std::size_t i = before + 1; i < seen.size(); ++i) folder_synced = folder_synced || seen[i] == "sync " + folder;
        if (synced < 0 || synced < earlier_move)
            why = "the temporary file was not synced before it was moved";
        else if (!folder_synced)
            why = "the folder was not synced after the move";
    }
    if (why.empty()) return {};
    // On failure, every recorded call is appended on its own indented line to show the order
    // actually seen.
    for (const auto& c : seen) why += "\n  " + c;
    return why;
}

}  // namespace skyvane::test

using skyvane::test::record_move;
using skyvane::test::record_sync;

namespace {

// The result of a real call, after `record` has noted it when it succeeded; errno as the call left it.
template <class Record>
int noted(int result, Record record) {
    // Calls are recorded only when they succeed. errno is saved and restored because recording
    // calls readlink and allocates memory, which may change it.
    if (result == 0) {
        const int saved = errno;
        record();
        errno = saved;
    }
    return result;
}

}  // namespace

extern "C" {

int fsync(int fd) {
    static const auto real = skyvane::test::next_definition<int (*)(int)>("fsync");
    // The real function is looked up once, on the first call, and kept in a static.
    return noted(real(fd), [&] { record_sync(fd); });
}

int fdatasync(int fd) {
    static const auto real = skyvane::test::next_definition<int (*)(int)>("fdatasync");
    return noted(real(fd), [&] { record_sync(fd); });
}

int rename(const char* from, const char* to) noexcept {
    static const auto real = skyvane::test::next_definition<int (*)(const char*, const char*)>("rename");
    return noted(real(from, to), [&] { record_move("rename", from, to); });
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) noexcept {
    static const auto real =
        skyvane::test::next_definition<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return noted(real(from_dir, from, to_dir, to, flags), [&] {
        // A call is recorded only when both directory descriptors are AT_FDCWD; any other
        // renameat2 call is forwarded without a note.
        if (from_dir == AT_FDCWD && to_dir == AT_FDCWD) record_move("rename", from, to);
    });
}

int link(const char* from, const char* to) noexcept {
    static const auto real = skyvane::test::next_definition<int (*)(const char*, const char*)>("link");
    return noted(real(from, to), [&] { record_move("link", from, to); });
}

}  // extern "C"
