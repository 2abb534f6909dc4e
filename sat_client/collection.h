#pragma once

#include <cstddef>
#include <deque>

namespace sat_client {

// The repeated groups of a CF-e (items, payments, observations). `Add` (or `New`) appends an empty
// entry and returns it to be filled in place; references to earlier entries stay valid.
template <typename T>
class TCollection {
public:
    T& Add() { return FItems.emplace_back(); }
    T& New() { return Add(); }
    void Clear() { FItems.clear(); }
    std::size_t Count() const { return FItems.size(); }
    bool Empty() const { return FItems.empty(); }
    T& operator[](std::size_t index) { return FItems.at(index); }
    const T& operator[](std::size_t index) const { return FItems.at(index); }
    auto begin() { return FItems.begin(); }
    auto end() { return FItems.end(); }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    std::deque<T> FItems;
};

}  // namespace sat_client
