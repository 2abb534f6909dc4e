#pragma once

// The file-backed registry store behind TRegistryKey on POSIX: the in-memory form of one root key's
// file, its text format, and where the files live.
//
// File format (UTF-8 text, one item per line):
//   ; comment                       ignored, as are blank lines
//   [SOFTWARE\Some\Key]             starts a key; everything between the brackets is the path
//   "value name"="data"             a string value of the key above it
// Inside the quotes a backslash starts an escape: \\ \" \n \r \t and \xHH (any byte). Writing
// escapes the backslash, the quote and every control byte, so any name or data round-trips
// exactly, whatever spaces, accents, "=", brackets or quotes it holds. Key names cannot hold
// control characters, so a key line never needs escapes.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/registry.h"

namespace platform::registry_store {

struct THiveValue {
    std::string name;
    std::string data;
};

struct THiveKey {
    std::string path;  // normalized: no leading, trailing or doubled backslashes
    std::vector<THiveValue> values;
};

struct THive {
    std::vector<THiveKey> keys;  // in the order they were created; parents precede their subkeys

    // The key with this normalized path (ASCII case-insensitive), or nullptr.
    THiveKey* FindKey(std::string_view path);
    // Finds the key or adds it, with each missing parent before it.
    THiveKey& CreateKey(std::string_view path);

private:
    // Each key's place in `keys` by its path in lower case: a hand-edited file of thousands of keys,
    // or of keys thousands of levels deep, loads in linear time instead of comparing every path with
    // every other.
    std::unordered_map<std::string, std::size_t> FIndex;
};

// Checks a key path and returns it normalized. Throws ERegistryError for an empty key name between
// two backslashes or a control character in a key name.
std::string NormalizeKeyPath(std::string_view path);

// Parses a store file. Throws ERegistryError naming the line of the first malformed item; a store
// that cannot be understood is never rewritten, so nothing in it is lost.
THive ParseHive(std::string_view text);

// Writes the store file text for a hive of the given root; ParseHive reads it back unchanged.
std::string SerializeHive(const THive& hive, TRegistryRoot root);

// The folder of the store files: $PRAVELO_REGISTRY_DIR, else $XDG_CONFIG_HOME/pravelo/registry,
// else $HOME/.config/pravelo/registry. Throws ERegistryError when none of them is set.
std::string StoreFolder();

// The store file of a root key inside StoreFolder().
std::string StoreFile(TRegistryRoot root);

}  // namespace platform::registry_store
