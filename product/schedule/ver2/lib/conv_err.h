// Service statuses as error objects, and the readable text of any error chain.
#pragma once

#include <cstdint>
#include <string>

#include "product/core/common/error.h"
#include "product/core/common/error_location.h"

namespace SchedulerVer3 {

// Code of a status the library has no text for.
constexpr uint32_t kUnknownStatusCode = 0x9FFFF;

// The error code of a known service status: module 9, status + 2000 within it.
constexpr uint32_t ServiceStatusCode(uint32_t status) { return 0x90000u | (status + 2000u); }

// The catalogue slot of a known status's text; false for a status the library does not know.
bool ServiceStatusMessageId(uint32_t status, uint32_t& message_id);

// The catalogue text of a known status, or null for an unknown one or when no catalogue is current.
const char16_t* ServiceErrorMessage(uint32_t status);

// Builds the error of a service status raised at `location`: no error for status 0, the
// status's code and text for a known one, 0x9FFFF "Scheduling error." otherwise; a non-zero
// errno_value becomes its posix reason. Never throws.
void MakeServiceError(Common::Error& out, Common::ErrorLocation location, uint32_t status,
                      int32_t errno_value) noexcept;

// MakeServiceError at this unit's fixed location (function "ConvertError", line 56).
void ConvertError(Common::Error& out, uint32_t status, int32_t errno_value) noexcept;

// "%llu" and "0x%llx" of a value.
std::string FormatDecimal(uint64_t value);
std::string FormatHex(uint64_t value);

// A copy of `text` in which every line feed is followed by "| ".
Common::WString IndentLines(const Common::WString& text);

// One parameter line ("\n| name: value") of the error's top node.
Common::WString ParamText(const char* name, const Common::Error& error);

// The top node of `error` as a block of lines; `first` is true for the head of a chain.
Common::WString FormatErrorText(const Common::Error& error, bool first);

// The whole chain, its errors separated by a line holding only "|"; "Success" for no error.
Common::WString FormatErrorChainText(const Common::Error& error);

}  // namespace SchedulerVer3
