/*
 * print_row is the entry point: it hands the row to print_fields, which walks an aggregate's
 * fields with Boost.PFR. print_value picks a form for each field by its type at compile time and
 * recurses through optionals, pairs and tuples (via print_list), variants, ranges and nested
 * aggregates. Any type no branch claims goes to gtest's PrintToString.
 */
#pragma once
// Rows of parameterised tests printed field by field when they fail: texts as
// escaped bytes, lists and optionals spelled out, nested records in braces.
// A row type gets one line where it is declared:
//   void PrintTo(const MyCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

#include <gtest/gtest.h>

#include <boost/pfr/core.hpp>
#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <ranges>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace lorvanta::testing {

// "…" with C escapes for quotes, backslashes, control and non-ASCII bytes; a
// long text shows its first bytes and its length.
void print_bytes(std::ostream& out, std::string_view bytes);

// Declared ahead because print_list and print_fields call it, and print_value in turn calls them.
template <class T>
void print_value(std::ostream& out, const T& value);

// `open`, each value, comma-separated, `close`.
template <class... T>
void print_list(std::ostream& out, char open, char close, const T&... values) {
  out << open;
  std::size_t index = 0;
  ((out << (index++ > 0 ? ", " : ""), print_value(out, values)), ...);
  out << close;
}

template <class Row>
void print_fields(std::ostream& out, const Row& row) {
  out << '{';
  // Each field comes with its position, used only to place the separators.
  boost::pfr::for_each_field(row, [&](const auto& field, std::size_t index) {
    if (index > 0) out << ", ";
    print_value(out, field);
  });
  out << '}';
}

template <class Row>
void print_row(const Row& row, std::ostream* out) {
  print_fields(*out, row);
}

namespace row_printing {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_tuple : std::false_type {};
template <class A, class B>
struct is_tuple<std::pair<A, B>> : std::true_type {};
template <class... T>
struct is_tuple<std::tuple<T...>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};
template <class T>
struct is_function : std::false_type {};
template <class Signature>
struct is_function<std::function<Signature>> : std::true_type {};
template <class T>
concept Streamable = requires(std::ostream& out, const T& value) {
  out << value;
};
}  // namespace row_printing

template <class T>
void print_value(std::ostream& out, const T& value) {
  // Checked first, so std::string, string_view and C strings print as escaped bytes rather than as
  // ranges of characters.
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    if constexpr (std::is_pointer_v<T>) {
      if (value == nullptr) {
        out << "null";
        return;
      }
    }
    print_bytes(out, std::string_view(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    out << (value ? "true" : "false");
  } else if constexpr (std::is_same_v<T, char>) {
    print_bytes(out, std::string_view(&value, 1));
  } else if constexpr (std::is_arithmetic_v<T>) {
    // Unary plus promotes signed char and unsigned char, so such fields print as numbers, not
    // characters.
    out << +value;
  } else if constexpr (std::is_enum_v<T> && !row_printing::Streamable<T>) {
    out << +static_cast<std::underlying_type_t<T>>(value);
  } else if constexpr (row_printing::is_optional<T>::value) {
    if (value) {
      print_value(out, *value);
    } else {
      out << "none";
    }
  } else if constexpr (row_printing::is_tuple<T>::value) {
    std::apply([&](const auto&... items) { print_list(out, '(', ')', items...); }, value);
  } else if constexpr (row_printing::is_variant<T>::value) {
    std::visit([&](const auto& held) { print_value(out, held); }, value);
  } else if constexpr (std::ranges::input_range<const T>) {
    out << '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out << ", ";
      first = false;
      print_value(out, item);
    }
    out << ']';
  } else if constexpr (std::is_aggregate_v<T> && !row_printing::Streamable<T>) {
    print_fields(out, value);
  } else if constexpr (row_printing::is_function<T>::value || std::is_function_v<std::remove_pointer_t<T>>) {
    out << "<code>";
  } else {
    out << ::testing::PrintToString(value);
  }
}

}  // namespace lorvanta::testing
