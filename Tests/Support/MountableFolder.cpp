/*
 * Keeps a shell in a namespace of its own that mounts and unmounts a tmpfs on request, with files
 * in a shared folder as the only channel between the two. The constructor starts the child and
 * waits for its "ready" file; mount() and unmount() then go through request(), which writes a
 * numbered command file and waits for the matching answer.
 */
#include "Support/MountableFolder.hpp"

namespace sorvel::test {

MountableFolder::MountableFolder(const std::string& hint) : folder_(hint) {
    const auto drive = folder_ / "drive";
    const auto point = folder_ / "place" / "Vault";
    const auto requests = folder_ / "requests";
    std::filesystem::create_directories(drive);
    std::filesystem::create_directories(point);
    std::filesystem::create_directories(requests);
    // The child's counter starts at 1 and moves on after a failure as well as a success, which
    // keeps it in step with requests_.
    const std::string r = requests.string();
    // Request n is the file req-<n> holding "mount" or "unmount"; ok-<n> or failed-<n> answers.
    holder_ = std::make_unique<ChildProcess>(
        "exec unshare -rm sh -c 'mount -t tmpfs none " + drive.string() + " || exit 1; touch " + r +
        "/ready; n=1; while :; do if [ -e " + r + "/req-$n ]; then c=$(cat " + r +
        "/req-$n); if [ \"$c\" = mount ]; then mount --bind " + drive.string() + " " +
        point.string() + "; else umount " + point.string() + "; fi && touch " + r +
        "/ok-$n || touch " + r + "/failed-$n; n=$((n+1)); else sleep 0.05; fi; done'");
    // The wait also ends when the child dies, hence the second look at the file. Returning early
    // leaves path_ empty, which is what ready() tests.
    if (!waitUntil(
            [&] { return std::filesystem::exists(requests / "ready") || !holder_->running(); }) ||
        !std::filesystem::exists(requests / "ready"))
        return;
    path_ = std::filesystem::path("/proc") / std::to_string(holder_->pid()) / "root" /
            point.relative_path();
}

bool MountableFolder::mount() {
    return request("mount");
}

bool MountableFolder::unmount() {
    return request("unmount");
}

bool MountableFolder::request(const std::string& command) {
    if (!ready())
        return false;
    // Incremented before use, so the first request is req-1, the number the child looks for first.
    const std::string n = std::to_string(++requests_);
    const auto requests = folder_ / "requests";
    // Written whole under another name first: the child must never read half a command.
    writeTextFile(requests / ("draft-" + n), command);
    std::filesystem::rename(requests / ("draft-" + n), requests / ("req-" + n));
    const auto ok = requests / ("ok-" + n);
    const auto failed = requests / ("failed-" + n);
    waitUntil([&] {
        return std::filesystem::exists(ok) || std::filesystem::exists(failed) ||
               !holder_->running();
    });
    // A failure, a dead child and a wait that ran out all leave no ok file and give false.
    return std::filesystem::exists(ok);
}

} // namespace sorvel::test
