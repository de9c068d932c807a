#pragma once
// The listing walker: a line for each header, directory and record that the
// walk hands it, written to the output it was given. It knows nothing of
// stepping, nor of where a field lies; the walker and the readers nothing of text.
#include <cstdint>

#include "index/IndexWalker.h"
#include "platform/CString.h"
#include "platform/Console.h"
#include "listing/EntryText.h"
#include <string>

class CIndexLister : public CIndexWalker {
public:
    explicit CIndexLister(COutput& out);
    ~CIndexLister() override;

    bool OnHeader(const CImagePosition& header) override;
    bool OnDirectory(uint32_t index, const CImagePosition& entry) override;
    bool OnUrl(uint32_t ordinal, const CImagePosition& record) override;
    bool OnRedirect(uint32_t ordinal, const CImagePosition& record) override;
    bool OnLeak(uint32_t ordinal, const CImagePosition& record) override;
    bool OnHash(uint32_t ordinal, const CImagePosition& record) override;
    bool OnOther(uint32_t ordinal, const CImagePosition& record) override;

    void PrintEntry(const CImagePosition& record);

    CString EntryTemplate;

private:
    // The entry line's inserts: time, directory index, directory name, file
    // name, URL, header text.
    static constexpr size_t ENTRY_INSERTS = 6;
    void TakeUpTemplate();
    CEntryTemplate Template;
    CString TemplateText;  // the EntryTemplate that Template was read from
    bool ShowsIndex;
    bool ShowsHeaders;
    // The directory name of each directory index met in this walk: the
    // header and the table do not change once the records are walked.
    const CTextPiece& NameOfDirectory(uint8_t directoryIndex);
    CTextPiece KnownNames[256];
    bool NameKnown[256] = {};
    uint64_t NamesOfWalk = 0;  // the walk whose table the names come from
    // Their bytes, each padded for one copy of fixed size into the line.
    char NameCopies[256][DirectoryEntry::NAME_LENGTH + CLineBuffer::SMALL_COPY] = {};
    CEntryTimeText TimeText;
    CLineBuffer Line;
    COutput& Out;
};

// The directory name of a record with this directory index: "." when the file
// has no directories or the copy lies in the store folder itself (0xFE). An
// index beyond the directory table throws CIndexDamage: the record is faulty.
CString GetDirectoryName(uint8_t directoryIndex);
// The same name in place, in the walk's directory table.
CTextPiece DirectoryNameOf(uint8_t directoryIndex);
