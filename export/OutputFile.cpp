/*
 * Carries one output from its first check to its final name. Check settles the target and, in
 * HasIdentity and Direct, what kind of thing stands there; Open must follow it, since it picks the
 * way of writing from these, and Commit or Discard ends the run. Commit takes the stream out of
 * Stream_ before anything else and leaves Temporary empty, so the Discard in the destructor finds
 * nothing to close or remove a second time.
 */
#include "export/OutputFile.h"

COutputFile::~COutputFile() { Discard(); }

bool COutputFile::Check(const std::string& target, bool replace, const std::vector<std::string>& inputs,
                        std::string& error, bool append) {
    Target = target == "-" ? std::string() : target;
    Replace = replace;
    Append = append;
    if (Target.empty()) {
        // Standard output sent to a file (">>" keeps an input whole until
        // the first write) is an output too.
        HasIdentity = IdentifyStream(stdout, Identity) && Identity.Regular;
    } else if (IdentifyFile(Target, Identity)) {
        HasIdentity = true;
        Direct = !Identity.Regular;
    }
    if (!HasIdentity) return true;
    // Compared by identity, not by path, so another spelling of the target is caught too. This
    // stands before the test of replace, so --force does not let an input be overwritten. An input
    // that cannot be identified is passed over.
    for (const std::string& input : inputs) {
        CFileIdentity identity;
        if (IdentifyFile(input, identity) && identity == Identity) {
            error = input + ": is also the output" + (Target.empty() ? " (standard output)" : " (" + Target + ")") +
                    "; an input is never written";
            return false;
        }
    }
    if (append && !Target.empty() && !Identity.Regular) {
        error = Target + ": --append adds to a case file, and this is no regular file";
        return false;
    }
    if (!Target.empty() && Identity.Regular && !replace && !append) {
        error = Target + ": the output file exists; give --force to replace it";
        return false;
    }
    return true;
}

bool COutputFile::Open(std::string& error, bool named) {
    if (Target.empty()) {
        Stream_ = stdout;
        return true;
    }
    // A device or pipe is opened in place: a finished file renamed over it would take its place
    // instead of writing to it.
    if (Direct) {
        Stream_ = fopen(Target.c_str(), "wb");
        if (Stream_ == nullptr) error = Target + ": cannot be written";
        return Stream_ != nullptr;
    }
    std::string why;
    if (!named) {
        // A file system without unnamed files (or another system) takes the named way.
        Stream_ = CreateUnnamedFileBeside(Target, why);
        Unnamed = Stream_ != nullptr;
    }
    // Reached when a name is asked for or no unnamed file could be made. Unnamed is then false,
    // which sends Commit to the rename of Temporary.
    if (Stream_ == nullptr) Stream_ = CreateFileBeside(Target, Temporary, why);
    if (Stream_ == nullptr) {
        error = Target + ": no file can be made beside it (" + why + ")";
        return false;
    }
    // Lets IsOutput know the half-written file as well, which a search of the target's folder
    // could come upon.
    HasTemporaryIdentity = IdentifyStream(Stream_, TemporaryIdentity);
    return true;
}

bool COutputFile::IsOutput(const std::string& path) const {
    if (!HasIdentity && !HasTemporaryIdentity) return false;
    CFileIdentity identity;
    if (!IdentifyFile(path, identity)) return false;
    return (HasIdentity && identity == Identity) || (HasTemporaryIdentity && identity == TemporaryIdentity);
}

bool COutputFile::Commit(std::string& error) {
    if (Stream_ == nullptr) return true;
    FILE* stream = Stream_;
    Stream_ = nullptr;
    std::string why;
    if (Target.empty()) {
        // Flushed but not closed, as the stream belongs to the process. ferror also catches a
        // write that failed earlier, even when this last flush succeeds.
        if (fflush(stream) == 0 && !ferror(stream)) return true;
        error = "standard output: could not be written whole";
        return false;
    }
    if (Append) {
        // The format has added the run to the target: the temporary file was only its gathering place.
        fclose(stream);
        Discard();
        return true;
    }
    if (Unnamed) {
        Unnamed = false;
        bool written = false;
        if (NameUnnamedFile(stream, Target, Replace, written, why)) return true;
        error = Target + (written ? ": the finished output could not be put in place (" : ": could not be written (") +
                why + "); nothing was written there";
        return false;
    }
    // Closed before the rename, so an error that shows only at closing still keeps a short file
    // from getting the target's name.
    bool written = CloseWritten(stream, why);
    if (Direct) {
        if (!written) error = Target + ": could not be written whole (" + why + ")";
        return written;
    }
    bool placed = written && MoveIntoPlace(Temporary, Target, Replace, why);
    ForgetOnInterrupt(Temporary);
    if (placed) {
        Temporary.clear();
        return true;
    }
    error = Target + (written ? ": the finished output could not be put in place (" : ": could not be written (") +
            why + "); nothing was written there";
    RemoveFile(Temporary);
    Temporary.clear();
    return false;
}

void COutputFile::Discard() {
    if (Stream_ != nullptr && Stream_ != stdout) fclose(Stream_);
    Stream_ = nullptr;
    Unnamed = false;
    if (!Temporary.empty()) {
        ForgetOnInterrupt(Temporary);
        RemoveFile(Temporary);
    }
    Temporary.clear();
}
