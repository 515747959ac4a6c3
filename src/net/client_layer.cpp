/*
 * Client side of the lobby and match protocol, built on an ENet transport whose callbacks feed
 * received bytes back into handlePacket. connect resets the session, opens the transport and sends
 * Hello, and a Welcome then moves the client to Connected. From then on update sends the local
 * player state and, once the match has started, the world state at fixed intervals, and smooths
 * each other player's drawn state toward the server's latest. Incoming packets are checked by
 * header and version, decoded, and dispatched by type to a receive overload that updates the lobby
 * record, the roster or the world state. All sends share one increasing sequence counter.
 */
#include "net/client_layer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>
#include <variant>

#include "net/messages.h"

namespace velmor {
namespace {

// Passed as the ENet packet flags for reliable sends; unreliable sends pass 0.
constexpr uint8_t kReliableFlag = 1;  // ENET_PACKET_FLAG_RELIABLE

bool finite(float value) { return std::isfinite(value); }

// A step that is not finite takes the received value when that is finite, otherwise keeps the old.
float settle(float stepped, float current, float smoothed) {
    if (finite(stepped)) return stepped;
    return finite(current) ? current : smoothed;
}

// Moves the smoothed value the fraction a of the way toward current: smoothed 0, current 10 and a
// 0.5 give 5.
float smoothLinear(float smoothed, float current, float a) {
    return settle(smoothed + (current - smoothed) * a, current, smoothed);
}

float smoothAngle(float smoothed, float current, float a) {
    constexpr float pi = std::numbers::pi_v<float>;
    // The difference is wrapped into -pi to pi so the angle turns the short way: smoothed 3.0 and
    // current -3.0 give a difference of about 0.28 rather than -6.0.
    float d = std::fmod(current - smoothed + pi, 2.0f * pi);
    if (d < 0.0f) d += 2.0f * pi;
    return settle(smoothed + (d - pi) * a, current, smoothed);
}

// A player is drawn only when playerMotionFinite accepts its state and its yaw is finite.
bool drawable(const PlayerState& s) { return playerMotionFinite(s) && finite(s.yaw); }

}  // namespace

const char* clientStateName(ClientState state) { return clientStateName(static_cast<uint8_t>(state)); }

// The numbers match ClientState; any value outside 0 to 4 reads as UNKNOWN.
const char* clientStateName(uint8_t state) {
    switch (state) {
        case 0: return "OFFLINE";
        case 1: return "TRANSPORT CONNECTED";
        case 2: return "HANDSHAKING";
        case 3: return "CONNECTED";
        case 4: return "REJECTED";
        default: return "UNKNOWN";
    }
}

const char* mapName(uint8_t mapId) { return mapId == 0 ? "SERVICE JUNCTION // PROTOTYPE" : "KAPPA FREIGHT DECK"; }

std::string sanitizeName(std::string_view text) {
    std::string kept;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes below 32 and DEL are dropped; every other byte is kept as it is.
        if (byte < 32 || byte == 127) continue;
        kept.push_back(c);
        // Stops once kMaxPlayerNameBytes bytes have been kept, counting only kept bytes.
        if (kept.size() == kMaxPlayerNameBytes) break;
    }
    return kept.empty() ? std::string("Operator") : kept;
}

uint8_t currentPlatform() { return static_cast<uint8_t>(Platform::Linux); }

// The transport's callbacks capture this, so the layer must stay at one address; copying is
// deleted, which also leaves no implicit move.
MultiplayerClientLayer::MultiplayerClientLayer() {
    transport_.onReceive = [this](uint8_t channel, std::span<const uint8_t> bytes) { handlePacket(channel, bytes); };
    transport_.onDisconnect = [this] { onTransportDisconnect(); };
}

// Disconnecting here runs while the layer is still whole, since the transport's onDisconnect calls
// back into this object.
MultiplayerClientLayer::~MultiplayerClientLayer() { disconnect(); }

bool MultiplayerClientLayer::connect(const std::string& host, uint16_t port, const std::string& playerName,
                                     uint8_t platform, uint32_t timeoutMs) {
    // Any earlier session is torn down first, so connect can be called again at any time.
    disconnect();
    if (!runtime_.ok()) {
        errorText_ = "ENet runtime unavailable";
        return false;
    }
    serverHost_ = host;
    serverPort_ = port;
    playerName_ = sanitizeName(playerName);
    platform_ = platform;

    errorText_.clear();
    clientId_ = 0;
    sequence_ = 0;
    // The counters are reset here but not in clearSession, so they survive a dropped connection
    // until the next connect.
    packetsSent_ = packetsReceived_ = snapshotsApplied_ = malformedPackets_ = rosterSize_ = 0;
    roster_.clear();
    lobby_ = LobbyInfo{};
    hasLobbyInfo_ = false;
    receivedWorldState_ = WorldState{};
    hasReceivedWorldState_ = false;
    outgoingWorldState_ = WorldState{};
    hasOutgoingWorldState_ = false;
    worldStateAccumulator_ = 0.0f;
    state_ = ClientState::Offline;

    // Blocks for up to timeoutMs while the transport waits for ENet's connect event.
    if (!transport_.connect(host, port, timeoutMs, kClientChannelCount)) {
        errorText_ = "Could not reach server";
        return false;
    }
    state_ = ClientState::TransportConnected;
    ++sequence_;
    // Hello is the first message and carries the sanitized name; the state stays Handshaking until
    // a Welcome or a Reject arrives.
    sendPacket(encodeMessage(HelloMessage{platform_, playerName_}, sequence_), kReliableChannel, true);
    state_ = ClientState::Handshaking;
    return true;
}

void MultiplayerClientLayer::disconnect() {
    // The transport disconnect may fire onTransportDisconnect; the state is set to Offline
    // afterwards either way, which also clears Rejected.
    transport_.disconnect(0);
    state_ = ClientState::Offline;
    clearSession();
}

void MultiplayerClientLayer::clearSession() {
    clientId_ = 0;
    roster_.clear();
    lobby_ = LobbyInfo{};
    hasLobbyInfo_ = false;
    receivedWorldState_ = WorldState{};
    hasReceivedWorldState_ = false;
    outgoingWorldState_ = WorldState{};
    hasOutgoingWorldState_ = false;
    playerStateAccumulator_ = 0.0f;
    worldStateAccumulator_ = 0.0f;
    hasLocalState_ = false;
}

void MultiplayerClientLayer::onTransportDisconnect() {
    // What the session knew is gone with the connection; only the error text is kept for the HUD.
    clearSession();
    // A rejection keeps its state and reason text for the HUD instead of being replaced by a
    // generic disconnect.
    if (state_ == ClientState::Rejected) return;
    state_ = ClientState::Offline;
    if (errorText_.empty()) errorText_ = "Disconnected from server";
}

void MultiplayerClientLayer::sendPacket(const std::vector<uint8_t>& bytes, uint8_t channel, bool reliable) {
    // packetsSent_ counts each call, including those the transport drops when it has no connected
    // peer.
    transport_.send(bytes, channel, reliable ? kReliableFlag : 0);
    ++packetsSent_;
}

void MultiplayerClientLayer::update(float dt) {
    if (!finite(dt)) dt = 0.0f;
    // A NaN or infinite dt counts as 0 and a frame longer than 0.25 s is cut to 0.25 s, which
    // bounds how many sends one update can make.
    dt = std::clamp(dt, 0.0f, 0.25f);
    transport_.service(0);
    // A transport that dropped without a callback still turns the state Offline, but Rejected is
    // kept.
    if (!transport_.connected && state_ != ClientState::Rejected) state_ = ClientState::Offline;

    if (state_ == ClientState::Connected) {
        playerStateAccumulator_ += dt;
        // One update goes out per whole interval passed: at 1/30 s, a 0.12 s frame sends three and
        // carries about 0.02 s into the next frame.
        while (playerStateAccumulator_ >= playerStateInterval_) {
            playerStateAccumulator_ -= playerStateInterval_;
            if (state_ == ClientState::Connected && hasLocalState_) {
                ownState_.playerId = clientId_;
                ownState_.sequence = ++sequence_;
                sendPacket(encodeMessage(PlayerStateUpdateMessage{ownState_}, sequence_), kStateChannel, false);
            }
        }
        worldStateAccumulator_ += dt;
        while (worldStateAccumulator_ >= worldStateInterval_) {
            worldStateAccumulator_ -= worldStateInterval_;
            // World state goes out only after the match has started and the game has supplied one
            // through setWorldState.
            if (state_ == ClientState::Connected && lobby_.started && hasOutgoingWorldState_) {
                outgoingWorldState_.sequence = ++sequence_;
                // The host id is always taken from the latest received world state, not from what
                // the game set.
                outgoingWorldState_.hostPlayerId = receivedWorldState_.hostPlayerId;
                sendPacket(encodeMessage(WorldStateUpdateMessage{outgoingWorldState_}, sequence_), kStateChannel,
                           false);
            }
        }
    }

    // The factor depends on dt so smoothing runs at the same speed at any frame rate: dt 1/60
    // gives about 0.18, dt 0.25 about 0.95.
    const float a = 1.0f - std::exp(-12.0f * dt);
    for (auto& [id, entry] : roster_) {
        if (!entry.hasState) continue;
        PlayerState& s = entry.smoothed;
        const PlayerState& c = entry.current;
        // The own entry is copied without smoothing; remotePlayers leaves it out in any case.
        if (id == clientId_) {
            s = c;
            continue;
        }
        s.positionX = smoothLinear(s.positionX, c.positionX, a);
        s.positionY = smoothLinear(s.positionY, c.positionY, a);
        s.positionZ = smoothLinear(s.positionZ, c.positionZ, a);
        s.velocityX = smoothLinear(s.velocityX, c.velocityX, a);
        s.velocityY = smoothLinear(s.velocityY, c.velocityY, a);
        s.velocityZ = smoothLinear(s.velocityZ, c.velocityZ, a);
        s.pitch = smoothLinear(s.pitch, c.pitch, a);
        s.health = smoothLinear(s.health, c.health, a);
        s.yaw = smoothAngle(s.yaw, c.yaw, a);
        // Sequence and flags are discrete values and are taken as received.
        s.sequence = c.sequence;
        s.flags = c.flags;
    }
    rosterSize_ = roster_.size();
}

void MultiplayerClientLayer::setLocalPlayerState(const PlayerState& state) {
    ownState_ = state;
    // The id is overwritten with the server-given one; update sets it again before each send,
    // since the Welcome may arrive after this call.
    ownState_.playerId = clientId_;
    hasLocalState_ = true;
}

void MultiplayerClientLayer::setWorldState(const WorldState& state) {
    outgoingWorldState_ = state;
    outgoingWorldState_.hostPlayerId = receivedWorldState_.hostPlayerId;
    hasOutgoingWorldState_ = true;
}

bool MultiplayerClientLayer::requestJoin() {
    // Joining needs a live connection, a lobby not yet started and a lobby id other than 0.
    if (state_ != ClientState::Connected || lobby_.started || lobby_.lobbyId == 0) return false;
    ++sequence_;
    sendPacket(encodeMessage(JoinRequestMessage{lobby_.lobbyId}, sequence_), kReliableChannel, true);
    // Set as soon as the request is sent; a map change in LobbyInfo before the start clears it
    // again.
    lobby_.localRequested = true;
    return true;
}

bool MultiplayerClientLayer::selectMap(uint8_t mapId) {
    // Only the lobby leader may pick a map, and only ids 0 and 1 are allowed.
    if (state_ != ClientState::Connected || lobby_.started || lobby_.lobbyId == 0 ||
        clientId_ != lobby_.leaderPlayerId || mapId > 1)
        return false;
    ++sequence_;
    sendPacket(encodeMessage(SelectMapMessage{lobby_.lobbyId, mapId}, sequence_), kReliableChannel, true);
    return true;
}

std::vector<RosterEntry> MultiplayerClientLayer::remotePlayers() const {
    std::vector<RosterEntry> players;
    for (const auto& [id, entry] : roster_)
        if (entry.hasState && id != clientId_ && drawable(entry.smoothed)) players.push_back(entry);
    std::sort(players.begin(), players.end(),
              [](const RosterEntry& a, const RosterEntry& b) { return a.playerId < b.playerId; });
    return players;
}

std::vector<LobbyRosterRow> MultiplayerClientLayer::lobbyRoster() const {
    std::vector<LobbyRosterRow> rows;
    rows.reserve(roster_.size());
    for (const auto& [id, entry] : roster_) rows.push_back({id, entry.name, entry.platform});
    std::sort(rows.begin(), rows.end(),
              [](const LobbyRosterRow& a, const LobbyRosterRow& b) { return a.playerId < b.playerId; });
    return rows;
}

const PlayerState* MultiplayerClientLayer::ownServerState() const {
    const auto it = roster_.find(clientId_);
    if (it == roster_.end() || !it->second.hasState) return nullptr;
    return &it->second.current;
}

bool MultiplayerClientLayer::isWorldStateHost() const {
    // An id of 0 names no host, so a client still at id 0 never counts as host.
    return hasReceivedWorldState_ && receivedWorldState_.hostPlayerId != 0 &&
           receivedWorldState_.hostPlayerId == clientId_;
}

RosterEntry* MultiplayerClientLayer::rosterEntry(uint32_t playerId, bool& created) {
    created = false;
    const auto it = roster_.find(playerId);
    if (it != roster_.end()) return &it->second;
    // Creation stops at kMaxRosterEntries; callers count the null result as a malformed packet.
    if (roster_.size() >= kMaxRosterEntries) return nullptr;
    created = true;
    RosterEntry& entry = roster_[playerId];
    entry.playerId = playerId;
    return &entry;
}

void MultiplayerClientLayer::handlePacket(uint8_t /*channel*/, std::span<const uint8_t> bytes) {
    ++packetsReceived_;
    // An invalid header only counts as malformed, while a version mismatch rejects the whole
    // connection.
    ReadPacketHeaderResult header = readPacketHeader(bytes);
    if (!header.valid) {
        ++malformedPackets_;
        return;
    }
    if (header.version != kProtocolVersion) {
        errorText_ = "Protocol version mismatch";
        state_ = ClientState::Rejected;
        return;
    }
    const DecodedBody body = decodeBody(header.type, header.body);
    if (!body.message) return;  // unused and unknown types
    // Each decoded alternative is dispatched by its type to the matching receive overload.
    std::visit(
        [&](const auto& message) {
            using T = std::decay_t<decltype(message)>;
            // The types the client writes itself are ignored, whatever they hold.
            if constexpr (!std::is_same_v<T, HelloMessage> && !std::is_same_v<T, PlayerStateUpdateMessage> &&
                          !std::is_same_v<T, JoinRequestMessage> && !std::is_same_v<T, WorldStateUpdateMessage> &&
                          !std::is_same_v<T, SelectMapMessage>)
                receive(message, body.accepted);
        },
        *body.message);
}

void MultiplayerClientLayer::receive(const WelcomeMessage& welcome, bool accepted) {
    clientId_ = welcome.clientId;  // taken as read, even from a Welcome that is refused
    if (!accepted) {
        errorText_ = "Invalid welcome packet";
        state_ = ClientState::Rejected;
        return;
    }
    if (welcome.rate != 0) playerStateInterval_ = 1.0f / 30.0f;
    state_ = ClientState::Connected;
    errorText_.clear();
}

void MultiplayerClientLayer::receive(const RejectMessage& reject, bool /*accepted: always*/) {
    errorText_ = reject.reason.empty() ? std::string("Server rejected connection") : reject.reason;
    state_ = ClientState::Rejected;
}

void MultiplayerClientLayer::receive(const LobbyInfoMessage& info, bool accepted) {
    if (!accepted) {
        ++malformedPackets_;
        return;
    }
    // A map change before the start clears the ready request, so READY can be given again.
    const bool mapChanged = info.mapId != lobby_.mapId && info.started == 0;
    // The local request survives every update except a map change before the start.
    const bool localRequested = mapChanged ? false : lobby_.localRequested;
    lobby_.lobbyId = info.lobbyId;
    lobby_.lobbyName = info.lobbyName;
    lobby_.mapId = info.mapId;
    lobby_.mapName = info.mapName;
    lobby_.leaderPlayerId = info.leaderPlayerId;
    lobby_.playerCount = info.playerCount;
    lobby_.readyCount = info.readyCount;
    lobby_.readyTarget = info.readyTarget;
    lobby_.maxPlayers = info.maxPlayers;
    lobby_.localRequested = localRequested;
    lobby_.started = info.started != 0;
    hasLobbyInfo_ = true;
}

void MultiplayerClientLayer::receive(const MatchStartMessage& start, bool accepted) {
    if (!accepted) {
        ++malformedPackets_;
        return;
    }
    lobby_.lobbyId = start.lobbyId;
    lobby_.mapId = start.mapId;
    // A MatchStart without a map name keeps the name already in the lobby record.
    if (!start.mapName.empty()) lobby_.mapName = start.mapName;
    // Starting marks the local request as made, so started and requested agree.
    lobby_.localRequested = true;
    lobby_.started = true;
}

void MultiplayerClientLayer::receive(const RosterAddMessage& add, bool accepted) {
    bool created = false;
    // A refused RosterAdd is never looked up, so it creates no entry.
    RosterEntry* entry = accepted ? rosterEntry(add.playerId, created) : nullptr;
    if (!entry) {
        ++malformedPackets_;
        return;
    }
    entry->playerId = add.playerId;
    // A RosterAdd replaces the placeholder name a Snapshot may have given the entry.
    entry->name = sanitizeName(add.name);
    entry->platform = add.platform;
    entry->current.playerId = add.playerId;
    entry->smoothed.playerId = add.playerId;
}

void MultiplayerClientLayer::receive(const RosterRemoveMessage& remove, bool accepted) {
    if (accepted) roster_.erase(remove.playerId);  // anything else is ignored, not counted
}

// The records the decoder let through were each fine on their own, so they stay applied even when the
// packet as a whole is refused; so does a world state that was read whole.
void MultiplayerClientLayer::receive(const SnapshotMessage& snapshot, bool accepted) {
    for (const PlayerState& record : snapshot.players) {
        bool created = false;
        RosterEntry* entry = rosterEntry(record.playerId, created);
        // A record that finds the roster full ends the handling: later records, the world state
        // and the applied count are all skipped.
        if (!entry) {
            ++malformedPackets_;
            return;
        }
        if (created) {
            // A new entry gets the local name and platform for the own id, otherwise a placeholder
            // such as "Player 7" until a RosterAdd names it.
            if (record.playerId == clientId_) {
                entry->name = playerName_;
                entry->platform = platform_;
            } else {
                entry->name = "Player " + std::to_string(record.playerId);
                entry->platform = 0;
            }
        }
        entry->current = record;
        // The first state seeds the smoothed copy, so a new player appears at its position instead
        // of sliding in from zero.
        if (!entry->hasState) entry->smoothed = record;
        entry->hasState = true;
    }
    if (snapshot.world) {
        // The gap is read as signed so wrapping still counts as newer: received 4294967295 and new
        // 2 give ahead 3; an equal sequence is applied too.
        const auto ahead = static_cast<int32_t>(snapshot.world->sequence - receivedWorldState_.sequence);
        if (!hasReceivedWorldState_ || ahead >= 0) {
            receivedWorldState_ = *snapshot.world;
            hasReceivedWorldState_ = true;
        }
    }
    if (!accepted) {
        ++malformedPackets_;
        return;
    }
    ++snapshotsApplied_;
    rosterSize_ = roster_.size();
}

}  // namespace velmor
