#pragma once

// A breadth-first search over a map's walkable floor, sampled on a fine grid with the player's
// radius: which points are reachable from the entry, and a route of cell centres to one of them.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "game/game_world.h"

namespace velmor::testing {

inline float horizontalDistanceTo(const vec3& a, const vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

class WalkGrid {
public:
    static constexpr float kCell = 0.25f;
    static constexpr float kMargin = 0.03f;

    WalkGrid(const GameWorld& world, float minX, float minZ, float maxX, float maxZ)
        : minX_(minX), minZ_(minZ) {
        width_ = static_cast<int>(std::ceil((maxX - minX) / kCell)) + 1;
        depth_ = static_cast<int>(std::ceil((maxZ - minZ) / kCell)) + 1;
        walkable_.resize(static_cast<size_t>(width_) * static_cast<size_t>(depth_));
        for (int iz = 0; iz < depth_; ++iz) {
            for (int ix = 0; ix < width_; ++ix) {
                // A small margin keeps routes off exact collider edges, where a player a hair
                // beside the cell centre would be refused.
                walkable_[index(ix, iz)] = world.isWalkable(centre(ix, iz), kPlayerRadius + kMargin) ? 1 : 0;
            }
        }
    }

    // Flood from the cell nearest to start; afterwards reached() and routeTo() answer.
    void flood(const vec3& start) {
        parent_.assign(walkable_.size(), -1);
        auto [sx, sz] = cellOf(start);
        // The player may stand between cell centres right beside an obstacle: start from the
        // nearest walkable cell around it.
        float bestDistance = 1e9f;
        int bx = -1, bz = -1;
        for (int dz = -2; dz <= 2; ++dz) {
            for (int dx = -2; dx <= 2; ++dx) {
                const int cx = sx + dx, cz = sz + dz;
                if (!inside(cx, cz) || !walkable_[index(cx, cz)]) continue;
                const vec3 c = centre(cx, cz);
                const float d = std::hypot(c.x - start.x, c.z - start.z);
                if (d < bestDistance) {
                    bestDistance = d;
                    bx = cx;
                    bz = cz;
                }
            }
        }
        if (bx < 0) return;
        sx = bx;
        sz = bz;
        std::deque<int> open{static_cast<int>(index(sx, sz))};
        parent_[index(sx, sz)] = static_cast<int>(index(sx, sz));
        while (!open.empty()) {
            const int cell = open.front();
            open.pop_front();
            const int cx = cell % width_;
            const int cz = cell / width_;
            const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto& step : steps) {
                const int nx = cx + step[0];
                const int nz = cz + step[1];
                if (!inside(nx, nz)) continue;
                const size_t n = index(nx, nz);
                if (!walkable_[n] || parent_[n] >= 0) continue;
                parent_[n] = cell;
                open.push_back(static_cast<int>(n));
            }
        }
    }

    // The reached cell nearest to target (horizontally) within maxDistance, if any.
    std::optional<vec3> nearestReached(const vec3& target, float maxDistance) const {
        std::optional<vec3> best;
        float bestDistance = maxDistance;
        for (int iz = 0; iz < depth_; ++iz) {
            for (int ix = 0; ix < width_; ++ix) {
                if (parent_.empty() || parent_[index(ix, iz)] < 0) continue;
                const vec3 c = centre(ix, iz);
                const float d = std::hypot(c.x - target.x, c.z - target.z);
                if (d <= bestDistance) {
                    bestDistance = d;
                    best = c;
                }
            }
        }
        return best;
    }

    // Cell centres from the flood's start to the reached point goal, start first.
    std::vector<vec3> routeTo(const vec3& goal) const {
        std::vector<vec3> route;
        const auto [gx, gz] = cellOf(goal);
        if (!inside(gx, gz) || parent_.empty() || parent_[index(gx, gz)] < 0) return route;
        int cell = static_cast<int>(index(gx, gz));
        while (true) {
            route.push_back(centre(cell % width_, cell / width_));
            const int up = parent_[static_cast<size_t>(cell)];
            if (up == cell) break;
            cell = up;
        }
        return {route.rbegin(), route.rend()};
    }

    vec3 centre(int ix, int iz) const {
        return {minX_ + static_cast<float>(ix) * kCell, kEyeHeight, minZ_ + static_cast<float>(iz) * kCell};
    }

private:
    std::pair<int, int> cellOf(const vec3& p) const {
        return {static_cast<int>(std::lround((p.x - minX_) / kCell)),
                static_cast<int>(std::lround((p.z - minZ_) / kCell))};
    }
    bool inside(int ix, int iz) const { return ix >= 0 && iz >= 0 && ix < width_ && iz < depth_; }
    size_t index(int ix, int iz) const {
        return static_cast<size_t>(iz) * static_cast<size_t>(width_) + static_cast<size_t>(ix);
    }

    float minX_;
    float minZ_;
    int width_ = 0;
    int depth_ = 0;
    std::vector<uint8_t> walkable_;
    std::vector<int> parent_;
};

}  // namespace velmor::testing
