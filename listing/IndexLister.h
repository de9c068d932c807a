#pragma once
// The listing walker: a line for each header, directory and record that the
// walk hands it. It knows nothing of stepping; the walker nothing of text.
#include "CString.h"
#include "index/IndexWalker.h"

class CIndexLister : public CIndexWalker {
public:
    CIndexLister();
    ~CIndexLister() override;

    bool OnHeader(const CImagePtr& header) override;
    bool OnDirectory(uint32_t index, const CImagePtr& entry) override;
    bool OnUrl(uint32_t ordinal, const CImagePtr& record) override;
    bool OnRedirect(uint32_t ordinal, const CImagePtr& record) override;
    bool OnLeak(uint32_t ordinal, const CImagePtr& record) override;
    bool OnHash(uint32_t ordinal, const CImagePtr& record) override;
    bool OnOther(uint32_t ordinal, const CImagePtr& record) override;

    void PrintEntry(const CImagePtr& record);

    CString EntryTemplate;
};

// The record's directory name: "." when the file has no directories or the
// record's copy lies in the store folder itself (index 0xFE). An index beyond
// the directory table throws CIndexDamage, which makes the record faulty.
CString GetDirectoryName(const CImagePtr& record);

// Lists one index file on standard output; a file that cannot be loaded is
// reported on standard error.
void ExamineFile(const char* path, uint32_t typeMask);
