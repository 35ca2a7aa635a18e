#include "xcp_master/a2l_lexer.h"

namespace xcptask {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

std::optional<A2lToken> A2lLexer::next() {
    skipBlanksAndComments();
    if (pos_ >= text_.size()) return std::nullopt;
    if (text_[pos_] == '"') return readString();
    return readWord();
}

void A2lLexer::skipBlanksAndComments() {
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

A2lToken A2lLexer::readString() {
    A2lToken token{A2lToken::Kind::String, line_, {}, &file_};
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

A2lToken A2lLexer::readWord() {
    A2lToken token{A2lToken::Kind::Word, line_, {}, &file_};
    const size_t start = pos_;
    while (pos_ < text_.size() && !isBlank(text_[pos_]) && text_[pos_] != '"' &&
           !startsWith("/*") && !startsWith("//")) {
        ++pos_;
    }
    token.text.assign(text_.substr(start, pos_ - start));
    return token;
}

}  // namespace xcptask
