#include "SorvelCore/Platform/GioTrash.hpp"

#include <gio/gio.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace sorvel::GioTrash {

void moveToTrash(const std::filesystem::path& item) {
    std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(item.c_str()),
                                                           &g_object_unref);
    GError* error = nullptr;
    if (g_file_trash(file.get(), nullptr, &error))
        return;
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr)
        g_error_free(error);
    throw std::runtime_error(message);
}

} // namespace sorvel::GioTrash
