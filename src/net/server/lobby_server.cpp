/*
 * Keeps a record for each connection from connect to disconnect, admits a connection as a client
 * only after a Hello of the current protocol version, and places each client in the oldest lobby
 * that has room and has not started. Incoming packets go through handlePacket, which checks
 * header, version, body and turn before handleHello or handleWelcomed changes clients and lobbies.
 * Every outgoing packet and every drop is queued in actions_ and leaves only through takeActions,
 * so the host must collect actions after each peer event, packet and advance. advance paces
 * Snapshots that carry the other members' latest player states and the lobby's world state.
 */
#include "net/server/lobby_server.h"

#include <cmath>

#include "net/client_layer.h"

namespace velmor::server {
namespace {

// The first lobby gets the base name alone; any later id is appended after a space, so lobby 3
// gets " 3" at the end.
std::string lobbyNameFor(uint32_t lobbyId) {
    std::string name = "NORVASTEL // FIELD TEAM";
    if (lobbyId > 1) name += " " + std::to_string(lobbyId);
    return name;
}

}  // namespace

LobbyServer::LobbyServer(LobbyServerConfig config, LogLine log) : config_(config), log_(std::move(log)) {
    // The negated comparison also catches NaN, because every comparison with NaN is false; such a
    // rate, zero, a negative or an infinite one falls back to 30 Hz.
    if (!(config_.snapshotHz > 0.0) || !std::isfinite(config_.snapshotHz)) config_.snapshotHz = 30.0;
    // With a size of 0 no lobby would ever have room, and every newcomer would open a lobby of its
    // own.
    if (config_.lobbySize == 0) config_.lobbySize = 1;
    // At 30 Hz the interval is about 0.0333 seconds.
    snapshotInterval_ = 1.0 / config_.snapshotHz;
}

void LobbyServer::log(const std::string& line) {
    if (log_) log_("[Lobby] " + line);
}

void LobbyServer::peerConnected(PeerId peer) {
    // A handle seen again means the old connection is over, whatever the host reported.
    if (peers_.count(peer) > 0) peerDisconnected(peer);
    // A fresh Peer starts unwelcomed with its sequence at 0, so the first packet to this
    // connection is numbered 1 again.
    peers_[peer] = Peer{};
    log("connect peer=" + std::to_string(peer));
}

void LobbyServer::peerDisconnected(PeerId peer) {
    const auto it = peers_.find(peer);
    if (it == peers_.end()) return;
    const uint32_t clientId = it->second.clientId;
    peers_.erase(it);
    // A peer that never got a Welcome has clientId 0, which no client has because ids start at 1,
    // so only the disconnect line is logged.
    const auto client = clients_.find(clientId);
    if (client != clients_.end()) {
        log("leave peer=" + std::to_string(peer) + " id=" + std::to_string(clientId) + " name=" + client->second.name);
        removeClient(client->second);
    } else {
        log("disconnect peer=" + std::to_string(peer));
    }
}

void LobbyServer::malformed(PeerId peer, const char* why) {
    ++counters_.malformedPackets;
    log("malformed peer=" + std::to_string(peer) + " reason=" + why);
}

void LobbyServer::handlePacket(PeerId peer, std::span<const uint8_t> bytes) {
    ++counters_.packetsReceived;
    const auto it = peers_.find(peer);
    // Packets from a handle never reported as connected create no state; they only count as
    // malformed.
    if (it == peers_.end()) {
        malformed(peer, "unknown peer");
        return;
    }
    Peer& state = it->second;
    ReadPacketHeaderResult header = readPacketHeader(bytes);
    if (!header.valid) {
        malformed(peer, "header");
        return;
    }
    // A wrong version before any Hello earns a Reject and a queued drop. Setting helloSeen first
    // means any further packets from that peer, until the host drops it, only count as malformed.
    if (!state.helloSeen && header.version != kProtocolVersion) {
        state.helloSeen = true;
        reject(peer, state, "Protocol version mismatch");
        return;
    }
    if (header.version != kProtocolVersion) {
        malformed(peer, "version");
        return;
    }
    DecodedBody body = decodeBody(header.type, header.body);
    if (!body.accepted) {
        malformed(peer, "body");
        return;
    }
    const DecodedMessage decoded{header.version, header.sequence, std::move(*body.message)};
    const bool isHello = std::holds_alternative<HelloMessage>(decoded.message);
    // Before the first Hello only a Hello is accepted; afterwards a Hello is refused, whether the
    // first one was welcomed or rejected.
    if (!state.helloSeen) {
        if (!isHello) {
            malformed(peer, "before hello");
            return;
        }
        handleHello(peer, state, decoded);
        return;
    }
    if (isHello) {
        malformed(peer, "second hello");
        return;
    }
    // A rejected peer keeps clientId 0, so its later packets end here.
    const auto client = clients_.find(state.clientId);
    if (client == clients_.end()) {
        malformed(peer, "not welcomed");
        return;
    }
    handleWelcomed(client->second, decoded);
}

void LobbyServer::handleHello(PeerId peer, Peer& state, const DecodedMessage& decoded) {
    // Set even when the server is full, so a rejected peer cannot try a second Hello.
    state.helloSeen = true;
    const auto& hello = std::get<HelloMessage>(decoded.message);
    // The limit counts welcomed clients, not connections: with maxClients 64 and 64 welcomed, the
    // 65th Hello is told "Server full".
    if (clients_.size() >= config_.maxClients) {
        reject(peer, state, "Server full");
        return;
    }
    // operator[] creates the record under the current id, and the id counter moves on only after
    // it is copied in.
    Client& client = clients_[nextClientId_];
    client.peer = peer;
    client.clientId = nextClientId_++;
    client.name = sanitizeName(hello.playerName);
    client.platform = hello.platform;
    state.clientId = client.clientId;
    // The Welcome is queued before any roster or lobby packet, so the client learns its own id
    // first.
    send(peer, WelcomeMessage{client.clientId, config_.welcomeRate, 0}, kReliableChannel, true);

    Lobby& lobby = lobbyForNewcomer();
    lobby.members.insert(client.clientId);
    client.lobbyId = lobby.lobbyId;
    log("welcome peer=" + std::to_string(peer) + " id=" + std::to_string(client.clientId) + " name=" + client.name +
        " platform=" + platformName(client.platform) + " lobby=" + std::to_string(lobby.lobbyId) +
        " players=" + std::to_string(lobby.members.size()));

    // The newcomer receives a RosterAdd for every member, itself included, and each other member
    // receives only the newcomer's. With members 2 and 5 and newcomer 7, peer 7 gets three entries
    // and peers 2 and 5 one each.
    const RosterAddMessage newcomer{client.clientId, client.platform, client.name};
    for (uint32_t memberId : lobby.members) {
        const Client& member = clients_.at(memberId);
        send(peer, RosterAddMessage{member.clientId, member.platform, member.name}, kReliableChannel, true);
        if (memberId != client.clientId) send(member.peer, newcomer, kReliableChannel, true);
    }
    sendLobbyInfo(lobby);
    // With autoStartPlayers reached, the match can start right on this Hello.
    maybeStart(lobby);
}

void LobbyServer::handleWelcomed(Client& client, const DecodedMessage& decoded) {
    // A welcomed client always sits in a lobby that exists, since a lobby is erased only once it
    // has no members.
    Lobby& lobby = lobbies_.at(client.lobbyId);
    if (const auto* join = std::get_if<JoinRequestMessage>(&decoded.message)) {
        // A join naming another lobby or arriving after the start counts as malformed; a repeated
        // join from a ready client changes nothing and sends nothing.
        if (join->lobbyId != lobby.lobbyId || lobby.started) {
            malformed(client.peer, "join refused");
            return;
        }
        if (client.ready) return;
        client.ready = true;
        log("ready id=" + std::to_string(client.clientId) + " lobby=" + std::to_string(lobby.lobbyId) +
            " ready=" + std::to_string(readyCountOf(lobby)) + "/" + std::to_string(config_.readyTarget));
        sendLobbyInfo(lobby);
        maybeStart(lobby);
    } else if (const auto* select = std::get_if<SelectMapMessage>(&decoded.message)) {
        // Only the leader, the lowest client id in the lobby, may change the map, and only before
        // the start; choosing the current map changes nothing.
        if (select->lobbyId != lobby.lobbyId || lobby.started || leaderOf(lobby) != client.clientId) {
            malformed(client.peer, "map refused");
            return;
        }
        if (select->mapId == lobby.mapId) return;
        lobby.mapId = select->mapId;
        // Players agreed to the old map; everyone readies again for the new one.
        for (uint32_t memberId : lobby.members) clients_.at(memberId).ready = false;
        log("map lobby=" + std::to_string(lobby.lobbyId) + " map=" + std::to_string(lobby.mapId) + " name=" +
            mapName(lobby.mapId));
        sendLobbyInfo(lobby);
    } else if (const auto* player = std::get_if<PlayerStateUpdateMessage>(&decoded.message)) {
        // The state's own sequence must equal the packet header's sequence.
        if (player->state.sequence != decoded.sequence) {
            malformed(client.peer, "player state sequence");
            return;
        }
        client.state = player->state;
        // The player id is overwritten with the sender's client id, so a client can only fill its
        // own slot; the latest state wins and goes out with the next Snapshots.
        client.state.playerId = client.clientId;
        client.hasState = true;
        ++counters_.playerStatesStored;
    } else if (const auto* world = std::get_if<WorldStateUpdateMessage>(&decoded.message)) {
        // World states are taken only from the lobby's host and only after the match has started.
        if (!lobby.started || lobby.hostId != client.clientId || world->state.sequence != decoded.sequence) {
            malformed(client.peer, "world state refused");
            return;
        }
        WorldState stamped = world->state;
        stamped.hostPlayerId = client.clientId;
        // The sender's sequence is replaced by the lobby's counter, so a host packet numbered 900
        // may be stored as 12 when the lobby's last world was 11.
        stamped.sequence = ++lobby.worldSequence;
        lobby.world = stamped;
        ++counters_.worldStatesStored;
    } else {
        // Any other decodable message is one the server itself sends, so it counts as malformed.
        malformed(client.peer, "server packet from client");
    }
}

void LobbyServer::reject(PeerId peer, Peer& state, const std::string& reason) {
    // Clearing the client id sends later packets from this peer to the "not welcomed" branch.
    state.clientId = 0;
    ++counters_.rejected;
    send(peer, RejectMessage{reason}, kReliableChannel, true);
    ServerAction drop;
    drop.kind = ServerAction::Kind::Disconnect;
    drop.peer = peer;
    // The Reject is queued before the Disconnect, so the host carries them out in that order.
    actions_.push_back(std::move(drop));
    log("reject peer=" + std::to_string(peer) + " reason=" + reason);
}

void LobbyServer::send(PeerId peer, const Message& message, uint8_t channel, bool reliable) {
    // Each peer has its own counter, shared by both channels; the pre-increment below makes the
    // first packet to a peer number 1.
    Peer& state = peers_[peer];
    ServerAction action;
    action.peer = peer;
    action.channel = channel;
    action.reliable = reliable;
    action.bytes = encodeMessage(message, ++state.sequence);
    actions_.push_back(std::move(action));
}

void LobbyServer::sendToLobby(const Lobby& lobby, const Message& message) {
    for (uint32_t memberId : lobby.members) send(clients_.at(memberId).peer, message, kReliableChannel, true);
}

LobbyInfoMessage LobbyServer::lobbyInfo(const Lobby& lobby) const {
    LobbyInfoMessage info;
    info.lobbyId = lobby.lobbyId;
    info.lobbyName = lobby.name;
    info.mapId = lobby.mapId;
    info.mapName = mapName(lobby.mapId);
    info.leaderPlayerId = leaderOf(lobby);
    // The narrowing fits, because a lobby never holds more than lobbySize members, which is itself
    // a uint16_t.
    info.playerCount = static_cast<uint16_t>(lobby.members.size());
    info.readyCount = readyCountOf(lobby);
    info.readyTarget = config_.readyTarget;
    info.maxPlayers = config_.lobbySize;
    info.started = lobby.started ? 1 : 0;
    return info;
}

void LobbyServer::sendLobbyInfo(const Lobby& lobby) { sendToLobby(lobby, lobbyInfo(lobby)); }

LobbyServer::Lobby& LobbyServer::lobbyForNewcomer() {
    // Ascending ids make the oldest open lobby with room the choice. With size 4, lobby 1 started
    // and lobby 2 full, lobby 3 is opened.
    for (auto& [id, lobby] : lobbies_)
        if (!lobby.started && lobby.members.size() < config_.lobbySize) return lobby;
    const uint32_t id = nextLobbyId_++;
    Lobby& lobby = lobbies_[id];
    lobby.lobbyId = id;
    lobby.name = lobbyNameFor(id);
    log("lobby open id=" + std::to_string(id));
    return lobby;
}

uint32_t LobbyServer::leaderOf(const Lobby& lobby) const {
    // Client ids only grow, so the lowest id in the ordered set is the member welcomed earliest; 0
    // stands for no leader, since no client has that id.
    return lobby.members.empty() ? 0 : *lobby.members.begin();
}

uint16_t LobbyServer::readyCountOf(const Lobby& lobby) const {
    uint16_t count = 0;
    for (uint32_t memberId : lobby.members) count += clients_.at(memberId).ready ? 1 : 0;
    return count;
}

void LobbyServer::maybeStart(Lobby& lobby) {
    if (lobby.started) return;
    // A target of 0 turns either rule off. With readyTarget 2, the second ready member starts the
    // match.
    const bool readyEnough = config_.readyTarget > 0 && readyCountOf(lobby) >= config_.readyTarget;
    const bool autoStart = config_.autoStartPlayers > 0 && lobby.members.size() >= config_.autoStartPlayers;
    if (readyEnough || autoStart) startMatch(lobby);
}

void LobbyServer::startMatch(Lobby& lobby) {
    lobby.started = true;
    // The leader at start becomes the host whose world states are accepted.
    lobby.hostId = leaderOf(lobby);
    log("match start lobby=" + std::to_string(lobby.lobbyId) + " map=" + std::to_string(lobby.mapId) +
        " host=" + std::to_string(lobby.hostId) + " players=" + std::to_string(lobby.members.size()));
    // MatchStart is queued before the LobbyInfo that reports started as 1.
    sendToLobby(lobby, MatchStartMessage{lobby.lobbyId, lobby.mapId, mapName(lobby.mapId)});
    sendLobbyInfo(lobby);
}

void LobbyServer::removeClient(Client& client) {
    // The id is copied now, because erasing from clients_ below destroys the record behind
    // `client`.
    const uint32_t clientId = client.clientId;
    Lobby& lobby = lobbies_.at(client.lobbyId);
    lobby.members.erase(clientId);
    clients_.erase(clientId);  // `client` is gone from here on
    // The last member leaving closes the lobby; there is nobody left to tell.
    if (lobby.members.empty()) {
        log("lobby closed id=" + std::to_string(lobby.lobbyId));
        lobbies_.erase(lobby.lobbyId);
        return;
    }
    sendToLobby(lobby, RosterRemoveMessage{clientId});
    // Hand-over: the next lowest id becomes host, and the stored world is restamped so the next
    // Snapshot names the new host with a newer sequence.
    if (lobby.started && lobby.hostId == clientId) {
        lobby.hostId = leaderOf(lobby);
        // Restamped at once, so every client learns the new host from the next Snapshot.
        if (lobby.world) {
            lobby.world->hostPlayerId = lobby.hostId;
            lobby.world->sequence = ++lobby.worldSequence;
        }
        log("host lobby=" + std::to_string(lobby.lobbyId) + " id=" + std::to_string(lobby.hostId));
    }
    sendLobbyInfo(lobby);
}

void LobbyServer::advance(double nowSeconds) {
    // The first call schedules a Snapshot for right now.
    if (!nextSnapshotAt_) nextSnapshotAt_ = nowSeconds;
    if (nowSeconds < *nextSnapshotAt_) return;
    sendSnapshots();
    *nextSnapshotAt_ += snapshotInterval_;
    // After a stall the rate resumes from now instead of sending a burst.
    if (*nextSnapshotAt_ <= nowSeconds) *nextSnapshotAt_ = nowSeconds + snapshotInterval_;
}

double LobbyServer::secondsUntilSnapshot(double nowSeconds) const {
    // Before the first advance nothing is scheduled, so the host is told not to wait.
    if (!nextSnapshotAt_) return 0.0;
    const double wait = *nextSnapshotAt_ - nowSeconds;
    return wait > 0.0 ? wait : 0.0;
}

void LobbyServer::sendSnapshots() {
    // One message object is reused; the player list is cleared again for each recipient.
    SnapshotMessage snapshot;
    for (const auto& [lobbyId, lobby] : lobbies_) {
        for (uint32_t recipientId : lobby.members) {
            snapshot.players.clear();
            // Never the recipient's own state: a relayed echo is stale after a respawn.
            for (uint32_t memberId : lobby.members) {
                const Client& member = clients_.at(memberId);
                if (memberId != recipientId && member.hasState) snapshot.players.push_back(member.state);
            }
            snapshot.world = lobby.world;
            // A recipient who would get neither player states nor a world state is skipped.
            if (snapshot.players.empty() && !snapshot.world) continue;
            // Snapshots travel unreliably on the state channel, since the next one replaces a lost
            // one.
            send(clients_.at(recipientId).peer, snapshot, kStateChannel, false);
            ++counters_.snapshotsSent;
        }
    }
}

std::vector<ServerAction> LobbyServer::takeActions() {
    std::vector<ServerAction> taken;
    // The swap hands over the queue in order and leaves actions_ empty for the next round.
    taken.swap(actions_);
    return taken;
}

std::optional<LobbyServer::ClientView> LobbyServer::client(PeerId peer) const {
    const auto p = peers_.find(peer);
    // Returns nothing for an unknown peer and for one never welcomed or rejected.
    if (p == peers_.end()) return std::nullopt;
    const auto c = clients_.find(p->second.clientId);
    if (c == clients_.end()) return std::nullopt;
    const Client& client = c->second;
    return ClientView{client.clientId, client.name,     client.platform,
                      client.lobbyId,  client.ready,    client.hasState, client.state};
}

std::optional<LobbyServer::LobbyView> LobbyServer::lobby(uint32_t lobbyId) const {
    const auto it = lobbies_.find(lobbyId);
    if (it == lobbies_.end()) return std::nullopt;
    const Lobby& lobby = it->second;
    LobbyView view;
    view.lobbyId = lobby.lobbyId;
    view.mapId = lobby.mapId;
    view.leaderId = leaderOf(lobby);
    view.hostId = lobby.hostId;
    view.started = lobby.started;
    // The ordered set gives the members in ascending id order.
    view.members.assign(lobby.members.begin(), lobby.members.end());
    view.readyCount = readyCountOf(lobby);
    view.world = lobby.world;
    return view;
}

}  // namespace velmor::server
