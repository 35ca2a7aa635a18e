#include "xcp_master/a2l_include.h"

#include <filesystem>
#include <utility>

#include "xcp_master/local_file_read.h"

namespace xcptask {
namespace {

namespace fs = std::filesystem;

std::string keyOf(const std::string& path) { return fs::path(path).lexically_normal().string(); }

}  // namespace

A2lIncludeSource localIncludeFiles(const StopCheck& stop) {
    return [stop](const std::string& path, uint64_t limit, std::string& text) {
        LocalFile file;
        std::string why = readLocalFile(path, limit, stop, file);
        if (why.empty()) text = std::move(file.text);
        return why;
    };
}

std::string includedPath(const std::string& includingFile, const std::string& named) {
    const fs::path name(named);
    if (name.is_absolute()) return name.lexically_normal().string();
    return (fs::path(includingFile).parent_path() / name).lexically_normal().string();
}

A2lTokenStream::A2lTokenStream(std::string_view text, const std::string& file,
                               A2lIncludeSource source,
                               std::vector<std::unique_ptr<std::string>>& names)
    : source_(std::move(source)), names_(names) {
    names_.push_back(std::make_unique<std::string>(file));
    bytesRead_ = text.size();
    open_.push_back({nullptr, std::make_unique<A2lLexer>(text, *names_.back()), keyOf(file)});
}

std::optional<A2lToken> A2lTokenStream::next() {
    while (!open_.empty()) {
        std::optional<A2lToken> token = open_.back().lexer->next();
        if (!token) {
            // The first file's end is the end: its lexer stays, and says so again if asked.
            if (open_.size() == 1) return std::nullopt;
            open_.pop_back();
            continue;
        }
        if (token->kind == A2lToken::Kind::Word && token->text == "/include") {
            include(*token);
            continue;
        }
        return token;
    }
    return std::nullopt;
}

void A2lTokenStream::include(const A2lToken& at) {
    const std::string& including = open_.back().lexer->file();
    const std::optional<A2lToken> named = open_.back().lexer->next();
    if (!named || named->text.empty()) {
        throw A2lError(including, at.line, "/include is not followed by a file name");
    }
    const std::string path = includedPath(including, named->text);
    const std::string key = keyOf(path);
    size_t cycleFrom = 0;
    while (cycleFrom < open_.size() && open_[cycleFrom].key != key) ++cycleFrom;
    if (cycleFrom < open_.size()) {
        std::string message = "/include \"" + named->text + "\" closes a cycle (";
        for (size_t j = cycleFrom; j < open_.size(); ++j) {
            message.append(open_[j].lexer->file()).append(" -> ");
        }
        message.append(path).append("): a file cannot include itself");
        throw A2lError(including, at.line, message);
    }
    if (static_cast<int>(open_.size()) > kMaxA2lIncludeDepth) {
        throw A2lError(including, at.line,
                       "/include \"" + named->text + "\" nests includes deeper than " +
                           std::to_string(kMaxA2lIncludeDepth));
    }
    if (!source_) source_ = localIncludeFiles();
    const uint64_t left = bytesRead_ < kA2lFileLimit ? kA2lFileLimit - bytesRead_ : 0;
    auto text = std::make_unique<std::string>();
    if (const std::string why = source_(path, left, *text); !why.empty()) {
        throw A2lError(including, at.line,
                       "/include \"" + named->text + "\": " + path + " cannot be read: " + why);
    }
    if (text->size() > left) {
        throw A2lError(including, at.line,
                       "/include \"" + named->text +
                           "\": the A2L file and its includes hold "
                           "more than " +
                           byteLimitText(kA2lFileLimit));
    }
    bytesRead_ += text->size();
    names_.push_back(std::make_unique<std::string>(path));
    auto lexer = std::make_unique<A2lLexer>(*text, *names_.back());
    open_.push_back({std::move(text), std::move(lexer), key});
}

}  // namespace xcptask
