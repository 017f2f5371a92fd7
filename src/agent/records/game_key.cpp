/*
 * Hashes the key text without regard to case and keeps a copy.
 */
#include "agent/records/game_key.h"

#include "core/hash/fnv.h"

namespace Agent {

GameKey::GameKey(std::string_view keyText)
    : hash(static_cast<int64_t>(Zelvarn::Fnv1a64NoCase(keyText.data(), keyText.size()))),
      text(keyText) {}

}  // namespace Agent
