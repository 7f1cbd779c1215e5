#pragma once
// The part of a mail link that may reach the desktop's mail client.
#include <string>
#include <string_view>

namespace kelvora {

// A mailto: URL with only the fields that write a message: its addresses (the path, as it is)
// and the fields to, cc, bcc, subject and body (names compared without case, percent-encoding
// read). Every other field is dropped: attach, attachment and their kin make some mail clients
// attach local files, and no page may choose those; so are the fragment and fields without a
// name. Kept fields keep their order and their encoding.
std::string mailtoForHandOver(std::string_view url);

}  // namespace kelvora
