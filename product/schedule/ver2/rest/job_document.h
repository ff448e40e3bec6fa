// The two pieces of the command form of a job that the job-document reader and writer share.
#pragma once

#include <string>
#include <vector>

namespace Scheduler {
namespace Rest {

// Joins the arguments into one command line, separated by single blanks. An argument that is
// not empty and holds neither a blank nor a double quote is written unchanged; any other is
// enclosed in double quotes, with every double quote written as \" and every backslash as \\.
// An empty list gives the empty text.
std::string BuildCommandLine(const std::vector<std::string>& arguments);

// The path of the job-runner program that "POST" and "PUT" jobs run: the directory of the
// library's own file followed by "schedarq" (just "schedarq" when that directory cannot be
// opened). Made once while the library is loaded; only read afterwards.
const std::u16string& JobRunnerPath();

}  // namespace Rest
}  // namespace Scheduler
