/*
 * Carries either a value of T or the text of an Error in one object, so functions hand back
 * failures instead of throwing. Result<void>, named Status, carries only the failure text.
 */
#pragma once
// A value or the text of what went wrong. Failures travel as values, never as exceptions.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace mv {

struct Error {
    std::string text;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

template <class T>
class Result {
public:
    // Both constructors are implicit, so a function returning Result<T> can return a plain T or
    // make_error(...) directly.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Precondition ok(): on an error, std::get throws std::bad_variant_access.
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& error() const { return std::get<1>(v_).text; }

private:
    std::variant<T, Error> v_;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(Error e) : err_(std::move(e.text)) {}

    bool ok() const { return !err_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Precondition: only call this when ok() is false; on success err_ is empty.
    const std::string& error() const { return *err_; }

private:
    std::optional<std::string> err_;
};

using Status = Result<void>;

}  // namespace mv
