#include "sources/Origin.h"

namespace {

// "%" and " / " inside a step would make the path split wrongly.
void AppendEscaped(std::string& out, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            out += "%25";
        } else if (c == '/' && i > 0 && text[i - 1] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') {
            out += "%2F";
        } else {
            out += c;
        }
    }
}

std::string Unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "%25") == 0) {
            out += '%';
            i += 2;
        } else if (text.compare(i, 3, "%2F") == 0) {
            out += '/';
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

const char* StepKindName(EStepKind kind) {
    switch (kind) {
    case EStepKind::File: return "file";
    case EStepKind::Image: return "image";
    case EStepKind::Partition: return "partition";
    case EStepKind::Store: return "shadow copy";
    case EStepKind::FileSystem: return "file system";
    case EStepKind::Archive: return "archive";
    case EStepKind::Member: return "member";
    case EStepKind::Carved: return "carved";
    }
    return "?";
}

std::string COriginStep::Text() const {
    switch (Kind) {
    case EStepKind::Partition:
        return "partition " + std::to_string(Id) + " at " + std::to_string(Offset);
    case EStepKind::Store: {
        std::string text = "shadow copy " + std::to_string(Id) + " of " + std::to_string(Count);
        if (!Created.empty()) text += " (" + Created + ")";
        return text;
    }
    case EStepKind::Member: {
        // A file system's paths begin at its root; the step before names it.
        std::string text = !Name.empty() && Name[0] == '/' ? Name.substr(1) : Name;
        if (Id >= 0 || Deleted) {
            text += " (";
            if (Id >= 0) text += "inode " + std::to_string(Id);
            if (Deleted) text += Id >= 0 ? ", deleted" : "deleted";
            text += ')';
        }
        return text;
    }
    case EStepKind::Carved:
        return "carved";
    default:
        return Name;
    }
}

std::string COrigin::SourcePath() const {
    if (Steps.empty()) return Path;
    std::string out;
    for (size_t i = 0; i < Steps.size(); ++i) {
        if (i > 0) out += " / ";
        AppendEscaped(out, Steps[i].Text());
    }
    return out;
}

COrigin COrigin::With(const COriginStep& step) const {
    COrigin next = *this;
    next.Steps.push_back(step);
    if (next.Steps.size() > 1) next.Text += " / ";
    AppendEscaped(next.Text, step.Text());
    switch (step.Kind) {
    case EStepKind::File:
        next.Path = step.Name;
        break;
    case EStepKind::Image:
    case EStepKind::Archive:
        // The outermost container names the image column; one inside
        // another is a step of the path only.
        if (next.ImagePath.empty()) next.ImagePath = step.Name;
        break;
    case EStepKind::Partition:
        next.PartitionOffset = step.Offset;
        break;
    case EStepKind::Store:
        next.InStore = true;
        break;
    case EStepKind::FileSystem:
        if (next.PartitionOffset < 0) next.PartitionOffset = 0;
        break;
    case EStepKind::Member:
        next.Path = step.Name;
        next.Inode = step.Id;
        next.Deleted = step.Deleted;
        break;
    case EStepKind::Carved:
        next.Carved = true;
        break;
    }
    return next;
}

std::vector<std::string> SplitSourcePath(const std::string& text) {
    std::vector<std::string> steps;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(" / ", start);
        steps.push_back(Unescaped(text.substr(start, at == std::string::npos ? std::string::npos : at - start)));
        if (at == std::string::npos) break;
        start = at + 3;
    }
    return steps;
}
