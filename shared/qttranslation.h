#pragma once
// Qt's own texts (the buttons of its message boxes, its file and print dialogs) in the
// language folder's language: the folder names Qt's translation in its additional table.

#include <string>

namespace vok {

// Installs Qt's translation `code` ("ja": qtbase_ja.qm) for the application, in place of the
// one installed before; "en" or empty removes it. False when the translation is not installed
// (Qt's English stays).
bool useQtTranslation(const std::string& code);

} // namespace vok
