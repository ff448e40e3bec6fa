// Language selection: the user's languages and the listeners told about them.
#pragma once

namespace Common {

using LanguageListener = void (*)();

// Adds the listener unless it is registered already; when it adds it, calls it at once,
// holding the language settings' recursive mutex. Answers true when it was added.
bool RegisterLanguageListener(LanguageListener listener);
void UnregisterLanguageListener(LanguageListener listener);

}  // namespace Common
