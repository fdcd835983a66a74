#pragma once

#include "WhisperEngine/SpecialTokens.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvel::whisper {

enum class SpecialTokenText { skip, include };

// Whisper's byte-level BPE vocabulary, read from a Hugging Face tokenizer.json, for turning token
// ids back into text and for finding the control tokens.
//
// Loading checks that every control token (end of text, start of transcript, the languages,
// translate/transcribe, start of LM, start of previous, no speech, no timestamps and any
// timestamp tokens the file lists) sits where Whisper places it for the model's vocabulary size,
// and refuses the file with WhisperError(modelFiles) otherwise. Immutable after loading; safe to
// share between threads.
class Tokenizer {
public:
    static Tokenizer fromFile(const std::filesystem::path& file, int vocabularySize);
    static Tokenizer fromJSONText(const std::string& text, int vocabularySize,
                                  const std::string& origin);

    const SpecialTokens& specialTokens() const { return special_; }
    int vocabularySize() const { return vocabularySize_; }

    // The raw bytes of one token: a piece of UTF-8 that may end or begin inside a character. A
    // control token gives its text ("<|en|>", "<|1.24|>"); an id the vocabulary lacks gives "".
    std::string tokenBytes(TokenID token) const;

    // The text of a token sequence. Bytes are joined before they are read as UTF-8, so a
    // character split across tokens comes out whole; bytes that still form no valid UTF-8 each
    // become U+FFFD. Control tokens are left out or written as their text.
    std::string decode(std::span<const TokenID> tokens,
                       SpecialTokenText specialText = SpecialTokenText::skip) const;

    // The id of the token whose bytes are exactly `bytes`, or of the control token with that
    // text ("<|startoftranscript|>").
    std::optional<TokenID> findToken(std::string_view bytes) const;

private:
    Tokenizer() = default;

    int vocabularySize_ = 0;
    SpecialTokens special_;
    std::vector<std::string> bytesByID_;
    std::unordered_map<std::string, TokenID> idByBytes_;
    std::unordered_map<std::string, TokenID> idBySpecialText_;
};

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD, one per maximal invalid
// subpart (as Python's "replace" error handler does).
std::string sanitizedUTF8(std::string_view bytes);

} // namespace sorvel::whisper
