/*
 * Loads a byte-level BPE vocabulary from JSON and maps between token ids and their bytes. Loading
 * turns vocabulary entries back into raw bytes, stores added tokens by their literal text, then
 * checks control and timestamp tokens against the layout expected for the vocabulary size; a
 * mismatch throws a WhisperError. Lookups afterwards use one table indexed by id and two maps from
 * text to id, for ordinary and for special tokens. sanitizedUTF8() serves both sides: it validates
 * entries during loading and repairs the text that decode() returns.
 */
#include "WhisperEngine/Tokenizer.hpp"

#include "WhisperEngine/WhisperError.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace sorvel::whisper {

namespace {

[[noreturn]] void fail(const std::string& origin, const std::string& what) {
    throw WhisperError(WhisperError::Kind::modelFiles, "Invalid tokenizer " + origin + ": " + what);
}

// Byte-level BPE writes each byte as one printable code point: printable Latin-1 bytes stand for
// themselves, the others are moved to U+0100 and up in byte order (the GPT-2 byte encoder).
std::unordered_map<char32_t, unsigned char> byteDecoder() {
    std::array<bool, 256> printable{};
    for (int b = '!'; b <= '~'; ++b)
        printable[static_cast<std::size_t>(b)] = true;
    for (int b = 0xA1; b <= 0xAC; ++b)
        printable[static_cast<std::size_t>(b)] = true;
    for (int b = 0xAE; b <= 0xFF; ++b)
        printable[static_cast<std::size_t>(b)] = true;
    std::unordered_map<char32_t, unsigned char> decoder;
    // Bytes 0x00 to 0x20 are the first 33 moved ones, so a space (0x20) becomes U+0120 and a
    // newline (0x0A) U+010A.
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
        const char32_t codePoint = printable[static_cast<std::size_t>(b)] ? char32_t(b) : next++;
        decoder.emplace(codePoint, static_cast<unsigned char>(b));
    }
    return decoder;
}

// Decodes valid UTF-8 into code points; false for anything else.
bool codePoints(std::string_view text, std::vector<char32_t>& out) {
    out.clear();
    // Sanitizing changes any ill-formed input, so equality proves the text well-formed. The loop
    // below relies on this: it trusts the lead byte for the length and reads the continuation
    // bytes without bounds checks.
    if (sanitizedUTF8(text) != text)
        return false;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The lead byte gives its payload bits and each continuation byte adds six. For C4 A0 that
        // is 4, then 4 << 6 | 0x20 = U+0120, which byteDecoder() maps back to a space.
        char32_t value = length == 1   ? lead
                         : length == 2 ? (lead & 0x1Fu)
                         : length == 3 ? (lead & 0x0Fu)
                                       : (lead & 0x07u);
        for (int k = 1; k < length; ++k)
            value = (value << 6) |
                    (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3Fu);
        out.push_back(value);
        i += static_cast<std::size_t>(length);
    }
    return true;
}

std::string readFile(const std::filesystem::path& file) {
    // Binary mode keeps the bytes as stored, without newline translation.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw WhisperError(WhisperError::Kind::modelFiles,
                           "Missing or unreadable tokenizer file " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// Copies well-formed sequences unchanged and puts one U+FFFD in place of each broken piece. Each
// round of the loop consumes at least one byte, so it ends on any input.
std::string sanitizedUTF8(std::string_view bytes) {
    static constexpr const char* replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0; // no overlong forms
            if (lead == 0xED)
                high = 0x9F; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F; // nothing above U+10FFFF
        }
        // The byte cannot start a sequence: a stray continuation byte (80 to BF), C0, C1, or F5
        // and above. It is replaced alone, and reading resumes at the next byte.
        if (length == 0) {
            out += replacement;
            ++i;
            continue;
        }
        int valid = 1;
        while (valid < length && i + static_cast<std::size_t>(valid) < bytes.size()) {
            const auto next =
                static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(valid)]);
            // Only the second byte has a range that depends on the lead. For the surrogate ED A0
            // 80, A0 exceeds the limit 9F, so ED is replaced alone; A0 and 80 then count as stray
            // bytes and give two more replacements.
            const unsigned char minimum = valid == 1 ? low : 0x80;
            const unsigned char maximum = valid == 1 ? high : 0xBF;
            if (next < minimum || next > maximum)
                break;
            ++valid;
        }
        if (valid == length)
            out.append(bytes.substr(i, static_cast<std::size_t>(length)));
        else
            out += replacement;
        // Skips only the bytes that were accepted, so the byte that broke a sequence is read again
        // as a possible start. E2 82 41 gives one replacement for E2 82 and keeps the 'A'; a
        // sequence cut off by the end of the input also gives one.
        i += static_cast<std::size_t>(valid);
    }
    return out;
}

Tokenizer Tokenizer::fromFile(const std::filesystem::path& file, int vocabularySize) {
    return fromJSONText(readFile(file), vocabularySize, file.string());
}

Tokenizer Tokenizer::fromJSONText(const std::string& text, int vocabularySize,
                                  const std::string& origin) {
    // The vocabulary size alone selects the layout of special tokens that the file is later held
    // to.
    const auto expected = SpecialTokens::forVocabularySize(vocabularySize);
    if (!expected)
        fail(origin, "vocab_size " + std::to_string(vocabularySize) +
                         " is none of Whisper's vocabularies (51864, 51865, 51866)");
    // With exceptions turned off, a syntax error yields a discarded value, so it is reported
    // through fail() with the origin like the other errors.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        fail(origin, "not a JSON object");
    if (!json.contains("model") || !json["model"].is_object() || !json["model"].contains("vocab") ||
        !json["model"]["vocab"].is_object())
        fail(origin, "no \"model\".\"vocab\" object");
    if (json["model"].contains("type") && json["model"]["type"] != nlohmann::json("BPE"))
        fail(origin, "the model type is not BPE");

    Tokenizer tokenizer;
    tokenizer.vocabularySize_ = vocabularySize;
    tokenizer.special_ = *expected;
    tokenizer.bytesByID_.assign(static_cast<std::size_t>(vocabularySize), std::string());
    // Records which ids the file lists. An empty string in bytesByID_ could not tell a missing id
    // from an entry with empty text.
    std::vector<bool> present(static_cast<std::size_t>(vocabularySize), false);

    const auto decoder = byteDecoder();
    std::vector<char32_t> points;
    for (const auto& [tokenText, idValue] : json["model"]["vocab"].items()) {
        // The range is checked as long long, before the id is narrowed to TokenID and used as an
        // index.
        if (!idValue.is_number_integer() || idValue.get<long long>() < 0 ||
            idValue.get<long long>() >= vocabularySize)
            fail(origin, "vocabulary entry '" + tokenText + "' has an id outside the vocabulary");
        const auto id = idValue.get<TokenID>();
        if (!codePoints(tokenText, points))
            fail(origin, "vocabulary entry of id " + std::to_string(id) + " is not UTF-8");
        std::string bytes;
        for (const char32_t point : points) {
            const auto found = decoder.find(point);
            // The decoder knows exactly 256 code points, one per byte, so any other character
            // means the entry was not written with this encoding.
            if (found == decoder.end())
                fail(origin,
                     "vocabulary entry of id " + std::to_string(id) + " is not byte-level encoded");
            bytes.push_back(static_cast<char>(found->second));
        }
        tokenizer.bytesByID_[static_cast<std::size_t>(id)] = bytes;
        present[static_cast<std::size_t>(id)] = true;
        tokenizer.idByBytes_.emplace(std::move(bytes), id);
    }
    if (json.contains("added_tokens")) {
        if (!json["added_tokens"].is_array())
            fail(origin, "\"added_tokens\" is not a list");
        for (const auto& added : json["added_tokens"]) {
            if (!added.is_object() || !added.contains("id") || !added["id"].is_number_integer() ||
                !added.contains("content") || !added["content"].is_string())
                fail(origin, "an added token lacks its id or content");
            const auto id = added["id"].get<long long>();
            if (id < 0 || id >= vocabularySize)
                fail(origin, "added token '" + added["content"].get<std::string>() +
                                 "' has an id outside the vocabulary");
            const auto content = added["content"].get<std::string>();
            // Added tokens hold plain text, so their content skips the byte decoder. It replaces a
            // vocabulary entry of the same id in this table, while idByBytes_ keeps that entry's
            // bytes.
            tokenizer.bytesByID_[static_cast<std::size_t>(id)] = content;
            present[static_cast<std::size_t>(id)] = true;
            tokenizer.idBySpecialText_[content] = static_cast<TokenID>(id);
        }
    }

    // Find every control token by its text and hold it to Whisper's layout.
    const auto require = [&](const std::string& tokenText, TokenID expectedID) {
        const auto found = tokenizer.idBySpecialText_.find(tokenText);
        if (found == tokenizer.idBySpecialText_.end())
            fail(origin, "special token " + tokenText + " is missing");
        if (found->second != expectedID)
            fail(origin, "special token " + tokenText + " has id " + std::to_string(found->second) +
                             " but Whisper's vocabulary of " + std::to_string(vocabularySize) +
                             " tokens places it at " + std::to_string(expectedID));
    };
    const SpecialTokens& special = tokenizer.special_;
    require("<|endoftext|>", special.endOfText);
    require("<|startoftranscript|>", special.startOfTranscript);
    // Each language code has to sit at its own expected id; having the right set of languages in
    // another order fails.
    for (const auto& [code, id] : special.languages)
        require("<|" + code + "|>", id);
    require("<|translate|>", special.translate);
    require("<|transcribe|>", special.transcribe);
    require("<|startoflm|>", special.startOfLanguageModel);
    require("<|startofprev|>", special.startOfPrevious);
    require(special.noSpeechText, special.noSpeech);
    require("<|notimestamps|>", special.noTimestamps);

    // Timestamp tokens are derived; older tokenizer files do not list them, newer ones must
    // list them in place.
    char name[32];
    for (int i = 0; i < special.timestampCount; ++i) {
        // The name is the time in seconds with two decimals: index 0 gives <|0.00|>, index 50
        // gives <|1.00|> and index 1500 gives <|30.00|>. Two decimals are enough to keep steps of
        // 0.02 distinct.
        std::snprintf(name, sizeof name, "<|%.2f|>", 0.02 * i);
        const TokenID id = special.timestampBegin + i;
        // A listed name must have the expected id. If the name is absent, its id must be unused
        // too, since otherwise the assignment below would overwrite a different token.
        if (tokenizer.idBySpecialText_.count(name) != 0)
            require(name, id);
        else if (present[static_cast<std::size_t>(id)])
            fail(origin, "id " + std::to_string(id) + " should be the timestamp token " + name);
        tokenizer.bytesByID_[static_cast<std::size_t>(id)] = name;
        tokenizer.idBySpecialText_[name] = id;
    }
    // Ids below end of text are ordinary text tokens and may have no gaps; a gap would otherwise
    // decode silently to nothing.
    for (TokenID id = 0; id < special.endOfText; ++id)
        if (!present[static_cast<std::size_t>(id)])
            fail(origin, "text token id " + std::to_string(id) + " has no vocabulary entry");
    return tokenizer;
}

// Gives the raw bytes, which may be only part of a UTF-8 character, and an empty string for an id
// out of range.
std::string Tokenizer::tokenBytes(TokenID token) const {
    if (token < 0 || token >= vocabularySize_)
        return {};
    return bytesByID_[static_cast<std::size_t>(token)];
}

std::string Tokenizer::decode(std::span<const TokenID> tokens, SpecialTokenText specialText) const {
    std::string bytes;
    for (const TokenID token : tokens) {
        if (token < 0 || token >= vocabularySize_)
            continue;
        if (special_.isSpecial(token) && specialText == SpecialTokenText::skip)
            continue;
        bytes += bytesByID_[static_cast<std::size_t>(token)];
    }
    // Sanitizing waits until the tokens are joined, because a character may be split between them:
    // E2 82 followed by AC is a valid euro sign, but repaired token by token it would become
    // replacement characters.
    return sanitizedUTF8(bytes);
}

std::optional<TokenID> Tokenizer::findToken(std::string_view bytes) const {
    // Special texts are looked up first and win over an ordinary token with the same bytes.
    // Ordinary tokens are keyed by decoded bytes, so a blank is found as " " and not as U+0120.
    const std::string key(bytes);
    if (const auto found = idBySpecialText_.find(key); found != idBySpecialText_.end())
        return found->second;
    if (const auto found = idByBytes_.find(key); found != idByBytes_.end())
        return found->second;
    return std::nullopt;
}

} // namespace sorvel::whisper
