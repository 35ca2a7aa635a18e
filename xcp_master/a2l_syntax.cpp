#include "xcp_master/a2l_syntax.h"

#include <optional>

namespace xcptask {

A2lError::A2lError(const std::string& file, int line, const std::string& message)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + message) {}

std::vector<const A2lToken*> A2lBlock::tokens() const {
    std::vector<const A2lToken*> out;
    for (const A2lItem& item : items) {
        if (!item.block) out.push_back(&item.token);
    }
    return out;
}

std::vector<const A2lBlock*> A2lBlock::children(std::string_view blockName) const {
    std::vector<const A2lBlock*> out;
    for (const A2lItem& item : items) {
        if (item.block && item.block->name == blockName) out.push_back(item.block.get());
    }
    return out;
}

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Walks the text with a position and an end; every read is checked against the end.
class Lexer {
public:
    Lexer(std::string_view text, const std::string& file) : text_(text), file_(file) {}

    std::optional<A2lToken> next() {
        skipBlanksAndComments();
        if (pos_ >= text_.size()) return std::nullopt;
        if (text_[pos_] == '"') return readString();
        return readWord();
    }

    int line() const { return line_; }

private:
    bool startsWith(std::string_view s) const { return text_.substr(pos_).starts_with(s); }

    void skipBlanksAndComments() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (isBlank(c)) {
                if (c == '\n') ++line_;
                ++pos_;
            } else if (startsWith("/*")) {
                const int startLine = line_;
                pos_ += 2;
                bool closed = false;
                while (pos_ < text_.size()) {
                    if (startsWith("*/")) {
                        pos_ += 2;
                        closed = true;
                        break;
                    }
                    if (text_[pos_] == '\n') ++line_;
                    ++pos_;
                }
                if (!closed) throw A2lError(file_, startLine, "comment /* is never closed");
            } else if (startsWith("//")) {
                while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
            } else {
                return;
            }
        }
    }

    A2lToken readString() {
        A2lToken token{A2lToken::Kind::String, {}, line_};
        ++pos_;  // the opening quote
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '"') {
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
                    token.text += '"';
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                return token;
            }
            if (c == '\\' && pos_ + 1 < text_.size()) {
                const char e = text_[pos_ + 1];
                switch (e) {
                    case '"':
                        token.text += '"';
                        break;
                    case '\\':
                        token.text += '\\';
                        break;
                    case '\'':
                        token.text += '\'';
                        break;
                    case 'n':
                        token.text += '\n';
                        break;
                    case 't':
                        token.text += '\t';
                        break;
                    case 'r':
                        token.text += '\r';
                        break;
                    default:
                        token.text += '\\';
                        token.text += e;
                        if (e == '\n') ++line_;
                        break;
                }
                pos_ += 2;
                continue;
            }
            if (c == '\n') ++line_;
            token.text += c;
            ++pos_;
        }
        throw A2lError(file_, token.line, "string is never closed");
    }

    A2lToken readWord() {
        A2lToken token{A2lToken::Kind::Word, {}, line_};
        const size_t start = pos_;
        while (pos_ < text_.size() && !isBlank(text_[pos_]) && text_[pos_] != '"' &&
               !startsWith("/*") && !startsWith("//")) {
            ++pos_;
        }
        token.text.assign(text_.substr(start, pos_ - start));
        return token;
    }

    std::string_view text_;
    const std::string& file_;
    size_t pos_ = 0;
    int line_ = 1;
};

}  // namespace

A2lBlock parseA2lText(std::string_view text, const std::string& file) {
    A2lBlock top;
    top.line = 1;
    std::vector<A2lBlock*> open{&top};
    Lexer lexer(text, file);
    while (std::optional<A2lToken> token = lexer.next()) {
        const bool word = token->kind == A2lToken::Kind::Word;
        if (word && (token->text == "/begin" || token->text == "/end")) {
            const bool begin = token->text == "/begin";
            std::optional<A2lToken> name = lexer.next();
            if (!name || name->kind != A2lToken::Kind::Word) {
                throw A2lError(file, token->line, token->text + " is not followed by a keyword");
            }
            if (begin) {
                if (static_cast<int>(open.size()) > kMaxA2lDepth) {
                    throw A2lError(file, token->line,
                                   "blocks nested deeper than " + std::to_string(kMaxA2lDepth));
                }
                A2lItem item;
                item.block = std::make_unique<A2lBlock>();
                item.block->name = name->text;
                item.block->line = token->line;
                A2lBlock* child = item.block.get();
                open.back()->items.push_back(std::move(item));
                open.push_back(child);
            } else {
                if (open.size() == 1) {
                    throw A2lError(file, token->line, "/end " + name->text + " without /begin");
                }
                if (open.back()->name != name->text) {
                    throw A2lError(file, token->line,
                                   "/end " + name->text + " does not close /begin " +
                                       open.back()->name + " of line " +
                                       std::to_string(open.back()->line));
                }
                open.pop_back();
            }
            continue;
        }
        A2lItem item;
        item.token = std::move(*token);
        open.back()->items.push_back(std::move(item));
    }
    if (open.size() > 1) {
        throw A2lError(file, open.back()->line,
                       "/begin " + open.back()->name + " has no /end before the end of the file");
    }
    return top;
}

}  // namespace xcptask
