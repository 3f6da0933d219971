#pragma once
// Compact JSON written straight into a text buffer: members in the order written,
// texts escaped minimally, doubles in their shortest round-trip form (always with a
// point or an exponent), non-finite doubles and absent optionals as null.
// Independent of the process locale.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skyvane {

// Appends `text` as a JSON string (quotes included).
void append_json_string(std::string& out, std::string_view text);
// Appends a double in the shortest form that reads back to the same value; null when not finite.
void append_json_double(std::string& out, double value);
// The same text written at `out`, which has room for max_json_double_chars; returns its end.
inline constexpr std::size_t max_json_double_chars = 32;
char* write_json_double(char* out, double value);
void append_json_uint(std::string& out, std::uint64_t value);
void append_json_int(std::string& out, std::int64_t value);

class JsonWriter {
public:
    JsonWriter() = default;
    explicit JsonWriter(std::size_t reserve) { out_.reserve(reserve); }

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    // Member key inside an object; the next value call writes its value.
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& value(double number);
    JsonWriter& value(float number) = delete;
    JsonWriter& value(bool flag);
    JsonWriter& value(std::int64_t number);
    JsonWriter& value(std::uint64_t number);
    JsonWriter& value(std::int32_t number) { return value(static_cast<std::int64_t>(number)); }
    JsonWriter& value(std::uint32_t number) { return value(static_cast<std::uint64_t>(number)); }
    JsonWriter& value(std::int16_t number) { return value(static_cast<std::int64_t>(number)); }
    JsonWriter& value(std::uint16_t number) { return value(static_cast<std::uint64_t>(number)); }
    JsonWriter& value(std::uint8_t number) { return value(static_cast<std::uint64_t>(number)); }
    JsonWriter& null();
    // Appends an already-written JSON value as it stands.
    JsonWriter& raw(std::string_view json);

    // A fixed-size list as a JSON array.
    template <class T, std::size_t N>
    JsonWriter& value(const std::array<T, N>& items) {
        begin_array();
        for (const T& item : items) value(item);
        return end_array();
    }

    template <class T>
    JsonWriter& value(const std::optional<T>& maybe) {
        if (maybe) return value(*maybe);
        return null();
    }

    // key(name).value(v) in one call.
    template <class T>
    JsonWriter& member(std::string_view name, const T& v) {
        key(name);
        return value(v);
    }

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }
    std::string& buffer() { return out_; }

private:
    void before_value();
    std::string out_;
    bool need_comma_ = false;
};

}  // namespace skyvane
