// The page's routes.
#include "http/page.hpp"

#include <cstring>
#include <string>

namespace gsensord {
namespace {

// Registers open GET routes for the entries of kPageFiles, up to the entry with a null name, and
// serves their bytes from memory. addPageRoutes gives each entry a handler from fileHandler, which
// sets the content type from the file's suffix and copies the data into the body at request time.
const char *contentTypeOf(const char *name) {
    struct Type {
        const char *suffix;
        const char *type;
    };
    static const Type kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
    };
    const size_t length = std::strlen(name);
    for (const Type &t : kTypes) {
        const size_t n = std::strlen(t.suffix);
        if (length >= n && std::strcmp(name + length - n, t.suffix) == 0)
            return t.type;
    }
    return "application/octet-stream";
}

// The handler holds a reference to `file`, not a copy, so the entry must outlive the route.
Handler fileHandler(const PageFile &file) {
    return [&file](const Request &, Response &response) {
        response.contentType = contentTypeOf(file.name);
        response.body.assign(reinterpret_cast<const char *>(file.data), file.size);
    };
}

}  // namespace

void addPageRoutes(RouteTable &routes) {
    for (const PageFile *f = kPageFiles; f->name != nullptr; ++f) {
        routes.add({std::string("/") + f->name, Method::Get, Privilege::None, fileHandler(*f), {}});
        // index.html gets two routes: its own name and "/".
        if (std::strcmp(f->name, "index.html") == 0)
            routes.add({"/", Method::Get, Privilege::None, fileHandler(*f), {}});
    }
}

}  // namespace gsensord
