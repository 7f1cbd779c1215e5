#pragma once
// Shows a saved file in the file manager with the file selected
// (org.freedesktop.FileManager1.ShowItems on the session bus). When no file manager answers
// there, the folder holding the file opens with its default handler instead. Asynchronous:
// returns at once, and nothing is reported back.
#include <string>

namespace kelvora {

void revealFile(const std::string& path);

}  // namespace kelvora
