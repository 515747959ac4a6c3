// The lobby server under a full house: 256 clients in 64 lobbies of four on 127.0.0.1, every
// client sending its player state at 30/s and each lobby's host its world state at 20/s, Snapshots
// going back at 30/s. Beside it, in the same program, a bare ENet relay of the same traffic: it
// answers the handshake with fixed bytes and forwards the latest state bytes without reading them.
//
// Reported per run: the server thread's CPU time per client-second in the measured window, the share
// of all Snapshots sent that the clients applied, and reliable packets sent minus received.
//
//   velmor_lobby_traffic_bench [--seconds=N] [benchmark flags]      (N defaults to 10)

#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/client_layer.h"
#include "net/messages.h"
#include "net/server/lobby_host.h"

namespace {

using namespace velmor;
using Clock = std::chrono::steady_clock;

// Lobbies of four from 256 clients make 64 lobbies.
constexpr int kClients = 256;
constexpr int kLobbySize = 4;
// Length of the measured window; main may replace it from --seconds.
double gSeconds = 10.0;

// Reads CPU time of the calling thread only, so each server thread must call it on itself.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What a server thread reports once it has stopped.
struct ServerFigures {
    double cpuSeconds = 0.0;       // inside the measured window
    uint64_t snapshotsSent = 0;    // whole run
    uint64_t reliableSent = 0;     // whole run
};

// The benchmark thread advances it and the server thread polls it on every loop pass.
enum Phase : int { kSetup = 0, kMeasure = 1, kStop = 2 };

// The project's server: LobbyHost pumped on its own thread.
class OurServer {
public:
    // Port 0 lets the OS choose the port, which is read back through port(). A failed open is only
    // printed, and the thread still starts.
    OurServer() {
        server::LobbyHostOptions options;
        options.port = 0;
        options.server.maxClients = kClients;
        options.server.autoStartPlayers = kLobbySize;
        std::string error;
        host_ = std::make_unique<server::LobbyHost>(nullptr);
        if (!host_->open(options, error)) std::fprintf(stderr, "lobby host: %s\n", error.c_str());
        port = host_->port();
        // Started last, so the thread sees host_ and port already set.
        thread_ = std::thread([this] { run(); });
    }
    // Starts the CPU clock the first time it sees kMeasure, which keeps setup work out. The
    // figures are written on this thread after the loop, and stop() joins it before play reads
    // them.
    void run() {
        bool measuring = false;
        double cpuStart = 0.0;
        while (phase.load() != kStop) {
            if (!measuring && phase.load() == kMeasure) {
                measuring = true;
                cpuStart = threadCpuSeconds();
            }
            host_->pump(5);
        }
        figures.cpuSeconds = threadCpuSeconds() - cpuStart;
        figures.snapshotsSent = host_->unreliableSent();
        figures.reliableSent = host_->reliableSent();
    }
    // figures are only valid after this returns.
    void stop() {
        phase = kStop;
        thread_.join();
    }

    std::atomic<int> phase{kSetup};
    uint16_t port = 0;
    ServerFigures figures;

private:
    std::unique_ptr<server::LobbyHost> host_;
    std::thread thread_;
};

// The peer: plain ENet, fixed handshake bytes, latest payloads copied into Snapshots unread.
class BareRelay {
public:
    BareRelay() {
        ENetAddress address{};
        enet_address_set_host_ip(&address, "127.0.0.1");
        host_ = enet_host_create(&address, kClients + 8, 4, 0, 0);
        port = host_ ? host_->address.port : 0;
        thread_ = std::thread([this] { run(); });
    }
    ~BareRelay() {
        if (host_) enet_host_destroy(host_);
    }
    void stop() {
        phase = kStop;
        thread_.join();
    }

    std::atomic<int> phase{kSetup};
    uint16_t port = 0;
    ServerFigures figures;

private:
    struct Member {
        ENetPeer* peer = nullptr;
        uint32_t id = 0;
        std::vector<uint8_t> state;  // the last PlayerStateUpdate body
    };
    struct Group {
        std::vector<uint32_t> members;
        std::vector<uint8_t> world;  // the host's last WorldState body
    };

    // If ENet refuses the packet it is destroyed here. Only queued packets are counted: reliable
    // ones in reliableSent, the rest in snapshotsSent.
    void sendBytes(ENetPeer* peer, const std::vector<uint8_t>& bytes, uint8_t channel, bool reliable) {
        ENetPacket* packet =
            enet_packet_create(bytes.data(), bytes.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
        if (enet_peer_send(peer, channel, packet) != 0) {
            enet_packet_destroy(packet);
            return;
        }
        if (reliable) ++figures.reliableSent;
        else ++figures.snapshotsSent;
    }

    // Each peer's id lives in peer->data, where 0 means no Hello has arrived yet. The type is read
    // from header byte 6. Bodies are copied, never decoded.
    void onReceive(ENetPeer* peer, const uint8_t* data, size_t size) {
        if (size < kPacketHeaderSize) return;
        const uint32_t id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(peer->data));
        const auto type = static_cast<PacketType>(data[6]);
        if (type == PacketType::Hello && id == 0) {
            // Ids start at 1 in Hello order, so group (id - 1) / 4 puts ids 1-4 in group 0 and id
            // 6 in group 1. A repeated Hello from a peer that already has an id is ignored.
            const uint32_t newId = nextId_++;
            peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(newId));
            members_[newId] = Member{peer, newId, {}};
            sendBytes(peer, encodeMessage(WelcomeMessage{newId, 30, 0}, 1), 0, true);
            const uint32_t group = (newId - 1) / kLobbySize;
            groups_[group].members.push_back(newId);
            // When the fourth member joins, all four get a reliable MatchStart on channel 0 naming
            // lobby group + 1.
            if (groups_[group].members.size() == kLobbySize)
                for (uint32_t member : groups_[group].members)
                    sendBytes(members_[member].peer, encodeMessage(MatchStartMessage{group + 1, 1, ""}, 2), 0, true);
        } else if (type == PacketType::PlayerStateUpdate && id != 0) {
            // Only a body of exactly kPlayerStateWireSize bytes is later relayed.
            members_[id].state.assign(data + kPacketHeaderSize, data + size);
        } else if (type == PacketType::WorldStateUpdate && id != 0) {
            Group& group = groups_[(id - 1) / kLobbySize];
            // Only the group's first member, its host, sets the world bytes; other members'
            // WorldStateUpdates are dropped.
            if (!group.members.empty() && group.members.front() == id) group.world.assign(data + kPacketHeaderSize, data + size);
        }
    }

    // For each recipient it builds a Snapshot of: a header with a fresh sequence, a count of the
    // other members that have full-size state, each such member's id and state, then a world flag
    // byte and the world bytes. With all four states in, each recipient gets count 3.
    void sendSnapshots() {
        std::vector<uint8_t> bytes;
        for (auto& [index, group] : groups_) {
            for (uint32_t recipient : group.members) {
                PacketWriter w;
                writePacketHeader(w, PacketType::Snapshot, ++sequence_);
                uint16_t count = 0;
                for (uint32_t other : group.members)
                    if (other != recipient && members_[other].state.size() == kPlayerStateWireSize) ++count;
                w.writeU16(count);
                bytes = w.take();
                for (uint32_t other : group.members) {
                    const Member& m = members_[other];
                    if (other == recipient || m.state.size() != kPlayerStateWireSize) continue;
                    // The id is written low byte first.
                    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(other >> shift));
                    bytes.insert(bytes.end(), m.state.begin(), m.state.end());
                }
                bytes.push_back(group.world.empty() ? 0 : 1);
                bytes.insert(bytes.end(), group.world.begin(), group.world.end());
                // A recipient with nothing to relay is skipped, but its sequence number is still
                // used up.
                if (count == 0 && group.world.empty()) continue;
                sendBytes(members_[recipient].peer, bytes, 1, false);
            }
        }
    }

    // Waits on ENet until the next 30 Hz snapshot time, then drains the events already queued with
    // zero-timeout calls.
    void run() {
        double cpuStart = 0.0;
        const auto interval = std::chrono::microseconds(1'000'000 / 30);
        auto next = Clock::now();
        while (phase.load() != kStop) {
            if (!measuring_ && phase.load() == kMeasure) {
                measuring_ = true;
                cpuStart = threadCpuSeconds();
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            ENetEvent event{};
            // The wait is clamped to 0-5 ms, so a phase change is noticed within about 5 ms.
            int result = enet_host_service(host_, &event, static_cast<uint32_t>(wait < 0 ? 0 : (wait > 5 ? 5 : wait)));
            while (result > 0) {
                if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    onReceive(event.peer, event.packet->data, event.packet->dataLength);
                    enet_packet_destroy(event.packet);
                }
                result = enet_host_service(host_, &event, 0);
            }
            if (Clock::now() >= next) {
                sendSnapshots();
                next += interval;
                // After falling a whole interval behind, it reschedules from now instead of
                // bursting snapshots to catch up.
                if (next <= Clock::now()) next = Clock::now() + interval;
            }
            enet_host_flush(host_);
        }
        // If kMeasure was never seen, cpuStart stays 0 and this becomes the thread's whole CPU
        // time.
        figures.cpuSeconds = threadCpuSeconds() - cpuStart;
    }

    EnetRuntime runtime_;
    ENetHost* host_ = nullptr;
    std::thread thread_;
    bool measuring_ = false;
    uint32_t nextId_ = 1;
    uint32_t sequence_ = 0;
    std::map<uint32_t, Member> members_;
    std::map<uint32_t, Group> groups_;
};

struct Results {
    double cpuMsPerClientSecond = 0.0;
    double deliveredPercent = 0.0;
    int64_t reliableLost = 0;
};

// Connects every client, plays the match for the measured window, then stops the server and lets the
// clients take in what was still on the way.
template <typename Server>
Results play(Server& server) {
    // A failed connect is only printed, and the run goes on with fewer clients.
    std::vector<std::unique_ptr<MultiplayerClientLayer>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<MultiplayerClientLayer>());
        if (!clients.back()->connect("127.0.0.1", server.port, "Bench " + std::to_string(i), 2, 2000))
            std::fprintf(stderr, "client %d: %s\n", i, clients.back()->errorText().c_str());
    }
    WorldState world;
    for (uint32_t k = 0; k < kWorldStalkerCount; ++k) world.stalkers[k].id = k + 1;
    // Updates every client about every 2 ms. With sending false, dt is 0 and no state is set, so
    // clients only take in what arrives.
    auto pumpFor = [&](double seconds, bool sending) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        auto last = Clock::now();
        while (Clock::now() < end) {
            const auto now = Clock::now();
            const float dt = sending ? std::chrono::duration<float>(now - last).count() : 0.0f;
            last = now;
            for (int i = 0; i < kClients; ++i) {
                MultiplayerClientLayer& c = *clients[i];
                if (sending && c.state() == ClientState::Connected) {
                    PlayerState s;
                    s.positionX = static_cast<float>(i);
                    s.yaw = std::fmod(std::chrono::duration<float>(now.time_since_epoch()).count(), 6.0f);
                    c.setLocalPlayerState(s);
                    if (i % kLobbySize == 0) c.setWorldState(world);  // the first of each four hosts
                }
                c.update(dt);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    pumpFor(1.0, true);  // handshakes, lobbies and match starts settle
    // Changing the phase here starts the server thread's CPU clock.
    server.phase = kMeasure;
    pumpFor(gSeconds, true);
    // Joins the server thread so its figures are final. The 0.3 s pump that follows lets packets
    // still in flight arrive before counting.
    server.stop();
    pumpFor(0.3, false);
    uint64_t appliedDrained = 0;
    int64_t reliableReceived = 0;
    int connected = 0;
    for (auto& c : clients) {
        appliedDrained += c->snapshotsApplied();
        // Reliable packets received are taken as all packets received minus the applied Snapshots
        // and the malformed ones.
        reliableReceived += static_cast<int64_t>(c->packetsReceived() - c->snapshotsApplied() - c->malformedPackets());
        connected += c->state() == ClientState::Connected ? 1 : 0;
    }
    Results r;
    // Example: 0.5 s of server CPU over a 10 s window with 256 clients gives 500 / 2560 ≈ 0.195 ms
    // per client-second.
    r.cpuMsPerClientSecond = server.figures.cpuSeconds * 1000.0 / (kClients * gSeconds);
    // Applied Snapshots from the whole run are compared with all Snapshots sent. No sends gives 0
    // instead of a division by zero.
    r.deliveredPercent = server.figures.snapshotsSent == 0
                             ? 0.0
                             : 100.0 * static_cast<double>(appliedDrained) /
                                   static_cast<double>(server.figures.snapshotsSent);
    // A positive value means reliable packets were queued that no client counted as received.
    r.reliableLost = static_cast<int64_t>(server.figures.reliableSent) - reliableReceived;
    if (connected != kClients) std::fprintf(stderr, "only %d of %d clients connected\n", connected, kClients);
    return r;
}

// Kept for the comparison line main prints after all runs.
double gOurCpu = 0.0;
double gBareCpu = 0.0;

void report(benchmark::State& state, const Results& r) {
    state.counters["server_cpu_ms_per_client_s"] = r.cpuMsPerClientSecond;
    state.counters["snapshots_delivered_pct"] = r.deliveredPercent;
    state.counters["reliable_lost"] = static_cast<double>(r.reliableLost);
    // With manual time, the reported time is the measured window, not the wall time of the whole
    // play.
    state.SetIterationTime(gSeconds);
}

void BM_LobbyServer(benchmark::State& state) {
    for (auto _ : state) {
        OurServer server;
        const Results r = play(server);
        gOurCpu = r.cpuMsPerClientSecond;
        report(state, r);
    }
}

void BM_BareEnetRelay(benchmark::State& state) {
    for (auto _ : state) {
        BareRelay relay;
        const Results r = play(relay);
        gBareCpu = r.cpuMsPerClientSecond;
        report(state, r);
    }
}

}  // namespace

BENCHMARK(BM_LobbyServer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_BareEnetRelay)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // --seconds= is taken out before benchmark::Initialize sees the arguments. A value outside
        // (0, 60], or one atof cannot parse (giving 0), falls back to 10.
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
            gSeconds = std::atof(argv[i] + 10);
            if (!(gSeconds > 0.0 && gSeconds <= 60.0)) gSeconds = 10.0;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratio is printed only when both benchmarks ran and reported non-zero CPU; filtering one
    // out prints nothing.
    if (gOurCpu > 0.0 && gBareCpu > 0.0)
        std::printf("server CPU: %.4f ms per client-second, %.2fx the bare relay's %.4f\n", gOurCpu,
                    gOurCpu / gBareCpu, gBareCpu);
    return 0;
}
