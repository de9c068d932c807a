#pragma once
// The copies a cache store keeps beside its index file: the files two
// levels below the store's folder ("ENG3X4ZR/4f1880[1].ico"), in the same
// file system, found in one listing of that folder (or of the layer, once for
// all its store folders), never one look-up a record.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sources/Layer.h"

class CCopyFolder {
public:
    // The store folder's path in its layer (on disk for a folder searched).
    std::string Folder;

    // The file a record's copy path names, in any letter case; an allocated
    // name before a deleted one. Null when the folder holds none.
    const CLayerFile* Find(std::string_view copyPath) const;
    // The same for "directory/name" (the name alone when directory is empty),
    // with no memory asked for on the way: every cache record looks.
    const CLayerFile* Find(std::string_view directory, std::string_view name) const;
    void Add(const CLayerFile& file, std::string_view copyPath);
    size_t Count() const { return Files.size(); }
    template <class Visit>
    void ForEach(Visit visit) const {
        for (const auto& entry : Files) visit(entry.second);
    }

    // A found file's bytes in order, piece by piece, to its end or as far
    // as they could be read (false, error says where it stopped). Only
    // while the layers of its source are open: the exporter reads while it
    // exports that source.
    bool Read(const CLayerFile& file, const std::function<void(const uint8_t*, size_t)>& piece,
              std::string& error) const;

    // Where the bytes are read from: a layer, or (null) this machine's files.
    CLayer* Layer = nullptr;
    // False when part of the folder could not be listed: a copy not found
    // may lie in that part.
    bool Whole = true;

private:
    std::unordered_map<std::string, CLayerFile> Files;  // by copy path in lower case
};

// The look-up of one index file's folder, made when first asked for: only a
// cache store's records ask.
class CCopyLookup {
public:
    virtual ~CCopyLookup() = default;
    // Null when the listing could not be made (reported through report).
    virtual std::shared_ptr<const CCopyFolder> Folder(const CLayerReport& report) = 0;
};

// The files of a folder on this machine, two levels down.
std::shared_ptr<CCopyLookup> HostCopyLookup(const std::string& folder);
// The lower-case key a copy path is found by.
std::string CopyKey(std::string_view copyPath);
