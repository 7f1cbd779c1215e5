// Placeholder so the shell links until the server lands.
#include "server/static_server.h"

namespace kelvora {

struct StaticServer::State {};

StaticServer::StaticServer(std::filesystem::path, std::uint16_t, MainThreadPoster) {}
StaticServer::~StaticServer() = default;
void StaticServer::start(Completion) {}
void StaticServer::stop() {}

}  // namespace kelvora
