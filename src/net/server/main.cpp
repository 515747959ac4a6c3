// norvastel_lobby: the game's own lobby and match server. Players start it to host a match; the
// game finds it through FIND LOBBIES or --connect HOST --mp-port PORT.

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "net/server/lobby_host.h"

namespace {

std::atomic<bool> stopRequested{false};

extern "C" void requestStop(int) { stopRequested.store(true); }

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    velmor::server::LobbyHostOptions options;
    bool help = false;
    std::string error;
    if (!velmor::server::parseLobbyHostOptions(args, options, help, error)) {
        std::cerr << "[Lobby] " << error << "\n" << velmor::server::lobbyHostUsage();
        return 2;
    }
    if (help) {
        std::cout << velmor::server::lobbyHostUsage();
        return 0;
    }

    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // Every line is flushed at once: tests and scripts read the port from the first one.
    velmor::server::LobbyHost host([](const std::string& line) { std::cout << line << std::endl; });
    if (!host.open(options, error)) {
        std::cerr << "[Lobby] " << error << std::endl;
        return 1;
    }
    std::cout << "[Lobby] listening address=" << options.bind << " port=" << host.port()
              << " max_clients=" << options.server.maxClients << " snapshot_hz=" << options.server.snapshotHz
              << " auto_start=" << options.server.autoStartPlayers << std::endl;
    host.runUntil(stopRequested);
    host.close();
    const auto& counters = host.server().counters();
    std::cout << "[Lobby] stopped packets=" << counters.packetsReceived << " malformed=" << counters.malformedPackets
              << " snapshots=" << counters.snapshotsSent << " world_states=" << counters.worldStatesStored << std::endl;
    return 0;
}
