// The library's one way to write and to read JSON text.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

namespace Scheduler {

// Compact text in the writer's default form: no blanks, object members in ascending byte order
// of their keys, non-ASCII characters as \u escapes, and one line feed at the end.
std::string WriteJsonText(const Json::Value& value);

// Reads one document in strict mode: no comments, the root must be an object or an array, and
// nothing but blanks may follow it; a name given twice in an object keeps its last value.
// `root` receives whatever the reader built, also when it then refuses the document (a scalar
// root, a document cut short); on failure `errors` (when given) receives the reader's
// formatted messages, each with its line and column. False on failure. Documents nested deeper
// than the reader's limit fail as well, with the reader's message.
bool ReadJsonStrict(const char* text, size_t length, Json::Value& root, std::string* errors);

}  // namespace Scheduler
