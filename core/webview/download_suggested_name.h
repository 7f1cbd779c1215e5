#pragma once
// The file name a server or page suggests for a download only pre-fills the save dialog.
// GTK's save dialog reads its name field as a location: "../x", "a/b", "/abs" and "~x"
// would each pick a file outside the folder the dialog shows. The suggestion is reduced to
// a plain name in that folder, so only what the user types can go elsewhere.
#include <string>
#include <string_view>

namespace kelvora {

// The last path component of `suggested`; "" when that is empty, "." or ".."; a leading
// '~' becomes '_'.
std::string safeSuggestedName(std::string_view suggested);

}  // namespace kelvora
