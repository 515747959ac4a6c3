#pragma once

// Real servers on 127.0.0.1 for the network tests: the norvastel_lobby program in its own process,
// and a bare ENet host on a thread that answers Hello with Welcome and records what arrives.

#include <enet/enet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/enet_transport.h"
#include "net/messages.h"

extern char** environ;

namespace velmor::test {

// norvastel_lobby --port 0 plus the given options; the port comes from its first line.
class LobbyProcess {
public:
    explicit LobbyProcess(std::vector<std::string> options = {}) {
        std::vector<std::string> args = {std::string(VELMOR_RUNTIME_DIR) + "/norvastel_lobby", "--port", "0"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        output_ = fdopen(fds[0], "r");
        if (pid_ > 0 && output_) {
            char line[512];
            if (std::fgets(line, sizeof line, output_)) {
                firstLine = line;
                const size_t at = firstLine.find("port=");
                if (at != std::string::npos) port = static_cast<uint16_t>(std::stoi(firstLine.substr(at + 5)));
            }
        }
    }
    ~LobbyProcess() {
        stop();
        if (output_) std::fclose(output_);
    }
    // SIGTERM: the server says goodbye to its peers and exits.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    std::string firstLine;
    uint16_t port = 0;

private:
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
};

// A plain ENet host on its own thread: records the channel count of each connection and every packet
// with its channel and delivery, answers each Hello with Welcome (client id 5), and sends what the
// test queues to every connected peer.
class BareEnetServer {
public:
    BareEnetServer() {
        ENetAddress address{};
        enet_address_set_host_ip(&address, "127.0.0.1");
        host_ = enet_host_create(&address, 8, 0, 0, 0);  // channel limit 0 = ENet's maximum, 255
        if (!host_) return;
        port = host_->address.port;
        thread_ = std::thread([this] { run(); });
    }
    ~BareEnetServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (host_) enet_host_destroy(host_);
    }

    static constexpr uint32_t kWelcomedId = 5;

    struct Received {
        uint8_t channel;
        bool reliable;
        std::vector<uint8_t> bytes;
    };
    // Goes out from the server's thread on its next round.
    void sendToAll(std::vector<uint8_t> bytes, uint8_t channel, bool reliable) {
        std::lock_guard lock(mutex_);
        outgoing_.push_back({channel, reliable, std::move(bytes)});
    }
    std::vector<size_t> channelCounts() {
        std::lock_guard lock(mutex_);
        return channelCounts_;
    }
    std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    template <typename Predicate>
    bool waitFor(Predicate done, int milliseconds = 5000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    uint16_t port = 0;

private:
    void run() {
        while (!stop_) {
            sendQueued();
            ENetEvent event{};
            if (enet_host_service(host_, &event, 5) <= 0) continue;
            std::lock_guard lock(mutex_);
            if (event.type == ENET_EVENT_TYPE_CONNECT) {
                channelCounts_.push_back(event.peer->channelCount);
                peers_.push_back(event.peer);
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                std::erase(peers_, event.peer);
            } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                // ENet marks a received packet reliable when it was sent so.
                received_.push_back({event.channelID, (event.packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0,
                                     {event.packet->data, event.packet->data + event.packet->dataLength}});
                auto decoded = decodeMessage(received_.back().bytes);
                if (decoded && std::holds_alternative<HelloMessage>(decoded->message)) {
                    const auto welcome = encodeMessage(WelcomeMessage{kWelcomedId, 30, 0}, 1);
                    enet_peer_send(event.peer, 0,
                                   enet_packet_create(welcome.data(), welcome.size(), ENET_PACKET_FLAG_RELIABLE));
                }
                enet_packet_destroy(event.packet);
            }
        }
    }

    void sendQueued() {
        std::lock_guard lock(mutex_);
        for (const Received& out : outgoing_) {
            for (ENetPeer* peer : peers_) {
                ENetPacket* packet = enet_packet_create(out.bytes.data(), out.bytes.size(),
                                                        out.reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
                if (enet_peer_send(peer, out.channel, packet) != 0) enet_packet_destroy(packet);
            }
        }
        outgoing_.clear();
    }

    EnetRuntime runtime_;
    ENetHost* host_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<size_t> channelCounts_;
    std::vector<Received> received_;
    std::vector<Received> outgoing_;
    std::vector<ENetPeer*> peers_;  // connected; owned by host_
};

}  // namespace velmor::test
