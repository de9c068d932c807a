#pragma once
// The listing walker: a line for each header, directory and record that the
// walk hands it. It knows nothing of stepping; the walker nothing of text.
#include "CString.h"
#include "index/IndexWalker.h"

// Raised when a record names a cache directory that the header does not have.
constexpr int DIRECTORY_INDEX_ERROR = -1;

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

// The record's directory name: "." when the file has no directories. Throws
// DIRECTORY_INDEX_ERROR for an index beyond the directory table.
CString GetDirectoryName(const CImagePtr& record);

// Lists one index file on standard output; a file that cannot be loaded is
// reported on standard error, and the result is then false.
bool ExamineFile(const char* path, uint32_t typeMask);
// The line on standard error for a file that could not be examined.
void ReportUnexaminedFile(const char* path);
