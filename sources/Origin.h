#pragma once
// Where the bytes of one index file, or of one carved record, came from: the
// path through the stack of layers it was read through (a disk image, a
// partition, a shadow-copy store, a file system, an archive, a file), one
// step a layer. The sources fill it in; the exporter copies it onto every
// record it makes. The fixed fields below are the columns the formats had
// before the chain, filled from it.
#include <cstdint>
#include <string>
#include <vector>

enum class EStepKind {
    File,        // a file or folder named on the command line, or found in a folder
    Image,       // a disk image (raw, split raw, E01, VMDK, VHD, VHDX, qcow2)
    Partition,   // a partition of a volume system
    Store,       // a Volume Shadow Copy store of a volume
    FileSystem,  // a file system in a partition, a store or a whole image
    Archive,     // an archive (zip, 7z, tar, tar.gz)
    Member,      // a file inside a file system or an archive
    Carved,      // records carved from the bytes of the step before
};

// The kind's name in the SQLite sources table and the --log record.
const char* StepKindName(EStepKind kind);

struct COriginStep {
    COriginStep() = default;
    COriginStep(EStepKind kind, std::string name = std::string()) : Kind(kind), Name(std::move(name)) {}

    EStepKind Kind = EStepKind::File;
    std::string Name;     // a path, a file system's type, an archive's member name
    int64_t Offset = -1;  // a partition's byte offset in its image
    int64_t Id = -1;      // a partition's number, a store's (1-based), a file's inode or member number
    int64_t Count = -1;   // the stores of the volume, for a store
    bool Deleted = false; // a file whose name or metadata is unallocated
    std::string Identifier;  // a store's GUID
    std::string Created;     // a store's creation time, ISO 8601 UTC

    // The step as it reads in a source path: "partition 2 at 1048576",
    // "shadow copy 1 of 2 (2013-12-03T06:35:09Z)", "ntfs",
    // "Users/alice/index.dat (inode 72, deleted)".
    std::string Text() const;
};

struct COrigin {
    // The file as named or found on disk; for a file inside a disk image, its
    // path within that file system ("/Users/alice/.../index.dat"); for an
    // archive member, its name in the archive.
    std::string Path;
    // The disk image or archive it was read from; empty for a file read from disk.
    std::string ImagePath;
    // Byte offset of the file system (partition) inside the image; -1 when none.
    int64_t PartitionOffset = -1;
    // Inode or MFT entry of the file inside the image; -1 when none.
    int64_t Inode = -1;
    // The file was deleted (its directory entry or metadata is unallocated).
    bool Deleted = false;
    // Records found by carving: there is no index file around them, so no
    // header, directory table, hash table or bitmap; offsets are absolute in
    // the scanned image or file.
    bool Carved = false;

    // The path through the stack, outermost first.
    std::vector<COriginStep> Steps;
    // Records of a shadow-copy store's view are left out when a later view
    // of the same volume gave the same bytes: the volume and file they share
    // (empty outside stores and volumes that have them), and whether this is
    // a store's view.
    std::string ViewKey;
    bool InStore = false;

    // The steps as one text, left to right, split at " / " (a " / " or "%"
    // inside a step is written " %2F " and "%25"); Path where there are no steps.
    std::string SourcePath() const;
    // The same, kept as the steps are added (records read it often).
    const std::string& SourcePathText() const { return Steps.empty() ? Path : Text; }
    // One step more, the fixed fields filled from it.
    COrigin With(const COriginStep& step) const;

private:
    std::string Text;
};

// The steps of a source path, undoing SourcePath's escapes.
std::vector<std::string> SplitSourcePath(const std::string& text);
