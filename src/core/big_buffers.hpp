#pragma once
// Buffers of megabytes that are filled once and soon let go: a log file's text and records, a
// long flight's samples and columns, its reply. The hosts have the allocator take every large
// block fresh from the system and give it straight back when it is freed (platform/memory.hpp),
// and the system hands out fresh memory one small page at a time, each page a fault of its own:
// on some machines tens of microseconds a page, hundreds of milliseconds for one long flight.
// A buffer that asks for huge pages before it is first written takes a fault per 2 MiB instead,
// and still goes back to the system when it is freed. Where the system has no huge pages the
// request changes nothing.
#include <cstddef>

namespace skyvane {

// Asks for huge pages behind [data, data + bytes), which must not have been written yet; does
// nothing for less than 2 MiB.
void prefer_huge_pages(const void* data, std::size_t bytes);

// buffer.reserve(n) (a std::vector or std::string), the new room preferring huge pages.
template <class Buffer>
void reserve_big(Buffer& buffer, std::size_t n) {
    if (n <= buffer.capacity()) return;
    buffer.reserve(n);
    prefer_huge_pages(buffer.data() + buffer.size(), (buffer.capacity() - buffer.size()) * sizeof(*buffer.data()));
}

}  // namespace skyvane
