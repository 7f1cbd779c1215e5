#pragma once
// The kinds of file a picker offers, as the page lists them in `types`. The dialog's filter
// only hides other files, and a path typed into its location bar bypasses it, so a file
// chosen in an open picker is checked again with the same rules before a handle is granted.
#include "core/messages/file_message.h"

#include <string_view>
#include <vector>

namespace kelvora {

// Whether `name` (a file name) or its GIO content type (empty when unknown) is of `type`:
// the name ends in one of its extensions (any case), or the content type is one of its MIME
// types, a subtype of one, or under a wildcard such as "image/*".
bool isOfPickerType(std::string_view name, std::string_view contentType, const PickerType& type);

// Whether an open picker may hand out this file: any file when the dialog offered "all
// files" (the page did not exclude it, or gave no types), else one of `types`.
bool isAcceptedByPicker(std::string_view name, std::string_view contentType,
                        const std::vector<PickerType>& types, bool excludeAcceptAllOption);

}  // namespace kelvora
