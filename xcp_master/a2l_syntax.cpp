#include "xcp_master/a2l_syntax.h"

#include <optional>

#include "xcp_master/a2l_include.h"

namespace xcptask {

A2lError::A2lError(const std::string& file, int line, const std::string& message)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + message) {}

A2lError::A2lError(const A2lToken& at, const std::string& fallback, const std::string& message)
    : A2lError(at.file != nullptr ? *at.file : fallback, at.line, message) {}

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

A2lBlock parseA2lText(std::string_view text, const std::string& file,
                      const A2lIncludeSource& includes) {
    A2lBlock top;
    top.line = 1;
    std::vector<A2lBlock*> open{&top};
    A2lTokenStream lexer(text, file, includes, top.sources);
    top.file = top.sources.front().get();
    // "line 3", or "other.a2l:3" where the block stands in another file than `at`.
    auto lineOf = [](const A2lBlock& block, const A2lToken& at) {
        if (block.file == at.file || block.file == nullptr) {
            return "line " + std::to_string(block.line);
        }
        return *block.file + ":" + std::to_string(block.line);
    };
    while (std::optional<A2lToken> token = lexer.next()) {
        const bool word = token->kind == A2lToken::Kind::Word;
        if (word && (token->text == "/begin" || token->text == "/end")) {
            const bool begin = token->text == "/begin";
            std::optional<A2lToken> name = lexer.next();
            if (!name || name->kind != A2lToken::Kind::Word) {
                throw A2lError(*token, file, token->text + " is not followed by a keyword");
            }
            if (begin) {
                if (static_cast<int>(open.size()) > kMaxA2lDepth) {
                    throw A2lError(*token, file,
                                   "blocks nested deeper than " + std::to_string(kMaxA2lDepth));
                }
                A2lItem item;
                item.block = std::make_unique<A2lBlock>();
                item.block->name = name->text;
                item.block->line = token->line;
                item.block->file = token->file;
                A2lBlock* child = item.block.get();
                open.back()->items.push_back(std::move(item));
                open.push_back(child);
            } else {
                if (open.size() == 1) {
                    throw A2lError(*token, file, "/end " + name->text + " without /begin");
                }
                if (open.back()->name != name->text) {
                    throw A2lError(*token, file,
                                   "/end " + name->text + " does not close /begin " +
                                       open.back()->name + " of " + lineOf(*open.back(), *token));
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
        const A2lBlock& unclosed = *open.back();
        throw A2lError(unclosed.file != nullptr ? *unclosed.file : file, unclosed.line,
                       "/begin " + unclosed.name + " has no /end before the end of the file");
    }
    return top;
}

}  // namespace xcptask
