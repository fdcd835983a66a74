/*
 * Produces the audio that the Ogg Opus tests read: make() has espeak-ng speak two texts and ffmpeg
 * encode them, and libogg then takes such files apart and puts them together again. Reading goes
 * from file to pages to packets; writing goes from packets to pages to one string that is saved at
 * the end. repacked() and remuxed() connect the two with a caller's edit in between, while
 * oggPages() and joined() work below packets, so bytes pass through them unchanged. probe() reads
 * back what ffprobe reports about a file.
 */
#include "OggFixtures.hpp"

#include <ogg/ogg.h>
#include <opus/opus.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace sorvel::test {

namespace {

// Sends stderr into the captured output, because the tools report their errors there and the
// exception quotes that output.
void run(const std::string& command) {
    const auto result = runCommand(command + " 2>&1");
    if (result.exitCode != 0)
        throw std::runtime_error("command failed (" + std::to_string(result.exitCode) +
                                 "): " + command + "\n" + result.output);
}

void appendPage(std::string& out, const ogg_page& page) {
    out.append(reinterpret_cast<const char*>(page.header),
               static_cast<std::size_t>(page.header_len));
    out.append(reinterpret_cast<const char*>(page.body), static_cast<std::size_t>(page.body_len));
}

// Hands each whole page of the file to `onPage`, in file order.
void forEachOggPage(const std::filesystem::path& file,
                    const std::function<void(ogg_page&)>& onPage) {
    const std::string bytes = readTextFile(file);
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // The whole file goes in as one write, so a 0 from ogg_sync_pageout means the end of the file,
    // not a wait for more data.
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    ogg_page page;
    // Ends at 0 and also at -1, which libogg returns when it had to skip bytes, so pages behind
    // damage are not handed on. A page points into sync's buffer: the callback must copy what it
    // keeps before ogg_sync_clear frees it.
    while (ogg_sync_pageout(&sync, &page) == 1)
        onPage(page);
    ogg_sync_clear(&sync);
}

} // namespace

void OggFixtures::make() {
    // Each spoken text as mono 16 kHz and stereo 48 kHz Opus, the two layouts recorders write.
    const auto speak = [](const std::filesystem::path& wav, const std::string& text,
                          const std::filesystem::path& mono, const std::filesystem::path& stereo) {
        run("espeak-ng -w " + shellQuoted(wav.string()) + " " + shellQuoted(text));
        // -nostdin keeps ffmpeg from reading the terminal of the test run, and -y overwrites
        // without asking.
        run("ffmpeg -nostdin -v error -y -i " + shellQuoted(wav.string()) +
            " -ar 16000 -ac 1 -c:a libopus -b:a 24k " + shellQuoted(mono.string()));
        // Without -f ogg, the .opus extension would choose the muxer.
        run("ffmpeg -nostdin -v error -y -i " + shellQuoted(wav.string()) +
            " -ar 48000 -ac 2 -c:a libopus -b:a 48k -f ogg " + shellQuoted(stereo.string()));
    };
    speak(speechWav, "Team sync notes. The budget review moves to Thursday.", mono16k, stereo48k);
    speak(laterWav,
          "Second part. The launch date stays in May, and the demo is on Friday afternoon.",
          laterMono16k, laterStereo48k);
}

std::vector<OggPacket> readOggPackets(const std::filesystem::path& file) {
    ogg_stream_state stream;
    bool haveStream = false;
    std::vector<OggPacket> packets;
    forEachOggPage(file, [&](ogg_page& page) {
        if (!haveStream) {
            // The first page decides which serial number is followed; ogg_stream_pagein refuses
            // pages with another one, and the callback then skips them.
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            haveStream = true;
        }
        if (ogg_stream_pagein(&stream, &page) != 0)
            return;
        ogg_packet packet;
        // A page can complete several packets. libogg gives the page's granule position to the
        // last of them and -1 to the others, so most packets carry -1.
        while (ogg_stream_packetout(&stream, &packet) == 1)
            packets.push_back({std::string(reinterpret_cast<const char*>(packet.packet),
                                           static_cast<std::size_t>(packet.bytes)),
                               packet.granulepos});
    });
    // A file without a single page never initialised the stream, so there is nothing to clear and
    // the result is empty.
    if (haveStream)
        ogg_stream_clear(&stream);
    return packets;
}

void writeOggPackets(const std::filesystem::path& file, const std::vector<OggPacket>& packets,
                     int serial, StreamEnd end) {
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);
    std::string out;
    ogg_page page;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        ogg_packet packet{};
        // ogg_packet wants a mutable pointer, but ogg_stream_packetin copies the bytes and does
        // not write to them, so the cast leaves the caller's packets untouched.
        packet.packet =
            reinterpret_cast<unsigned char*>(const_cast<char*>(packets[i].bytes.data()));
        packet.bytes = static_cast<long>(packets[i].bytes.size());
        packet.b_o_s = i == 0;
        packet.e_o_s = end == StreamEnd::marked && i + 1 == packets.size();
        packet.granulepos = packets[i].granulePosition;
        packet.packetno = static_cast<ogg_int64_t>(i);
        ogg_stream_packetin(&stream, &packet);
        // Flushing after packets 0 and 1 closes a page at once, which gives the two Opus headers
        // their own pages. From packet 2 on, pageout lets libogg fill pages, so page boundaries
        // can differ from the source's.
        if (i < 2) {
            while (ogg_stream_flush(&stream, &page) != 0)
                appendPage(out, page);
        } else {
            while (ogg_stream_pageout(&stream, &page) != 0)
                appendPage(out, page);
        }
    }
    // Audio that did not fill a page is still inside the stream here and would be lost without
    // this last flush.
    while (ogg_stream_flush(&stream, &page) != 0)
        appendPage(out, page);
    ogg_stream_clear(&stream);
    writeTextFile(file, out);
}

std::filesystem::path repacked(const std::filesystem::path& source,
                               const std::filesystem::path& destination,
                               const std::function<void(std::vector<OggPacket>&)>& edit, int serial,
                               StreamEnd end) {
    auto packets = readOggPackets(source);
    edit(packets);
    writeOggPackets(destination, packets, serial, end);
    return destination;
}

std::vector<std::string> oggPages(const std::filesystem::path& file) {
    std::vector<std::string> pages;
    forEachOggPage(file, [&](const ogg_page& page) {
        pages.emplace_back();
        appendPage(pages.back(), page);
    });
    return pages;
}

std::filesystem::path joined(const std::filesystem::path& destination,
                             const std::vector<std::filesystem::path>& parts) {
    std::string bytes;
    for (const auto& part : parts)
        bytes += readTextFile(part);
    writeTextFile(destination, bytes);
    return destination;
}

std::filesystem::path remuxed(const std::filesystem::path& source,
                              const std::filesystem::path& destination,
                              const std::function<void(std::string& head)>& editHead,
                              std::optional<std::size_t> keepAudioPackets) {
    auto packets = readOggPackets(source);
    // Packets 0 and 1 are the headers, so the first audio packet is number 2.
    if (packets.size() < 3)
        throw std::runtime_error("fixture has no audio packets");
    // A count that is not below the audio packets present changes nothing, and the original
    // granule positions stay.
    if (keepAudioPackets && *keepAudioPackets + 2 < packets.size()) {
        packets.resize(*keepAudioPackets + 2);
        // Count the kept audio in 48 kHz samples, pre-skip included.
        std::int64_t granule = 0;
        for (std::size_t i = 2; i < packets.size(); ++i) {
            const auto& bytes = packets[i].bytes;
            granule +=
                opus_packet_get_nb_samples(reinterpret_cast<const unsigned char*>(bytes.data()),
                                           static_cast<opus_int32>(bytes.size()), 48000);
            // Each kept packet gets the running total, because any of them may end a page once the
            // pages are cut anew. Five packets of 20 ms get 960, 1920, 2880, 3840 and 4800.
            packets[i].granulePosition = granule;
        }
    }
    editHead(packets[0].bytes);
    writeOggPackets(destination, packets);
    return destination;
}

ProbedAudio probe(const std::filesystem::path& file) {
    const auto result = runCommand(
        "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,channels,sample_rate"
        " -show_entries format=duration -of default=noprint_wrappers=1 " +
        shellQuoted(file.string()));
    if (result.exitCode != 0)
        throw std::runtime_error("ffprobe failed on " + file.string());
    ProbedAudio audio;
    std::istringstream lines(result.output);
    // Each line is key=value, such as sample_rate=16000, and is split at its first equals sign. A
    // key that ffprobe does not print leaves its field at the default, and a value that is not a
    // number makes stoi or stod throw.
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const auto key = line.substr(0, eq);
        const auto value = line.substr(eq + 1);
        if (key == "codec_name")
            audio.codec = value;
        else if (key == "channels")
            audio.channels = std::stoi(value);
        else if (key == "sample_rate")
            audio.sampleRateHz = std::stoi(value);
        else if (key == "duration")
            audio.durationSeconds = std::stod(value);
    }
    return audio;
}

} // namespace sorvel::test
