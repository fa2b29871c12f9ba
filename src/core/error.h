// Errors as values: an operation returns an Error (or an Expected<T>) beside its
// result, and the caller tests it and passes it on or prints it.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace pellowin {

// What a caller may need to tell apart about a failure, so that no caller
// reads it from the message; most failures are `other`.
enum class ErrorKind {
    other,
    // A wait gave up at its bound (another run held the tool folder's lock).
    timedOut,
    // The folder being written into failed (made, readied, written or
    // checked), not what was to be written: another folder may not fail so.
    folder,
};

class [[nodiscard]] Error {
public:
    // Success.
    Error() = default;
    explicit Error(std::string message, ErrorKind kind = ErrorKind::other)
        : message_(std::move(message)), kind_(kind), failed_(true) {}

    bool ok() const { return !failed_; }
    bool failed() const { return failed_; }
    // The message text; empty on success.
    const std::string& message() const { return message_; }
    ErrorKind kind() const { return kind_; }
    // This failure, marked as of `kind`; a success stays one.
    Error as(ErrorKind kind) const { return failed_ ? Error(message_, kind) : Error(); }

private:
    std::string message_;
    ErrorKind kind_ = ErrorKind::other;
    bool failed_ = false;
};

// Either a value or an Error that is not ok.
template <typename T>
class [[nodiscard]] Expected {
public:
    Expected(T value) : state_(std::move(value)) {}
    Expected(Error error) : state_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    T& value() & { return std::get<T>(state_); }
    const T& value() const& { return std::get<T>(state_); }
    T&& value() && { return std::get<T>(std::move(state_)); }
    // The error; a default (ok) Error when a value is held.
    Error error() const { return ok() ? Error() : std::get<Error>(state_); }

private:
    std::variant<T, Error> state_;
};

}  // namespace pellowin
