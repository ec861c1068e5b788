#pragma once

// Texts with printf-style placeholders, plus "%@" for the description of a value.
//
//   platform::format("THREAD WARNING: ['%@'] took '%f' ms.", name, ms)
//
// Every argument is first turned into a FormatArg, so a mismatch between a placeholder and
// its argument prints something sensible instead of crashing. Numbers are always written
// in the "C" locale.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

namespace platform {

// "No value at all" (distinct from JSON null). Prints as "(null)" for %@.
struct Nothing {
  bool operator==(const Nothing&) const = default;
};
inline constexpr Nothing nothing{};

// One argument of format(): nothing, a boolean, a signed or unsigned integer, a double,
// a string or a JSON value.
using FormatArg =
    std::variant<Nothing, bool, int64_t, uint64_t, double, std::string, nlohmann::json>;

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
inline constexpr bool kAlwaysFalse = false;

}  // namespace detail

// Converts one supported argument type to a FormatArg.
template <class T>
FormatArg toFormatArg(const T& value) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, FormatArg>) {
    return value;
  } else if constexpr (std::is_same_v<U, Nothing> || std::is_same_v<U, std::nullopt_t> ||
                       std::is_same_v<U, std::nullptr_t>) {
    return Nothing{};
  } else if constexpr (std::is_same_v<U, nlohmann::json>) {
    return FormatArg(std::in_place_type<nlohmann::json>, value);
  } else if constexpr (std::is_same_v<U, bool>) {
    return FormatArg(std::in_place_type<bool>, value);
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    return FormatArg(std::in_place_type<int64_t>, static_cast<int64_t>(value));
  } else if constexpr (std::is_integral_v<U>) {
    return FormatArg(std::in_place_type<uint64_t>, static_cast<uint64_t>(value));
  } else if constexpr (std::is_floating_point_v<U>) {
    return FormatArg(std::in_place_type<double>, static_cast<double>(value));
  } else if constexpr (std::is_array_v<U> &&
                       std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
    // A string literal: stop at the first NUL, like a C string.
    return FormatArg(std::in_place_type<std::string>, std::string_view(value));
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    if (value == nullptr) return Nothing{};
    return FormatArg(std::in_place_type<std::string>, value);
  } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
    return FormatArg(std::in_place_type<std::string>, value);
  } else if constexpr (detail::IsOptional<U>::value) {
    if (!value.has_value()) return Nothing{};
    return toFormatArg(*value);
  } else {
    static_assert(detail::kAlwaysFalse<U>, "platform::format: unsupported argument type");
  }
}

// Formats with already converted arguments; the variadic format() below forwards here.
std::string formatArgs(std::string_view fmt, std::span<const FormatArg> args);

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return formatArgs(fmt, {});
  } else {
    const FormatArg converted[] = {toFormatArg(args)...};
    return formatArgs(fmt, converted);
  }
}

// The %@ text of a value: strings as they are, numbers in their shortest decimal form,
// booleans "1"/"0", JSON null "<null>", nothing "(null)", arrays and objects compact JSON.
std::string describe(const nlohmann::json& value);
std::string describe(const std::optional<nlohmann::json>& value);
std::string describe(const FormatArg& value);

}  // namespace platform
