// The calls the game's file seam (web/file_calls_web.cpp) makes into the
// page: each goes to the store the page set up (web/page.js).
mergeInto(LibraryManager.library, {
    kestrel_store_put: function (path) {
        Module.kestrelStore.put(UTF8ToString(path));
    },
    kestrel_store_remove: function (path) {
        Module.kestrelStore.remove(UTF8ToString(path));
    },
    kestrel_page_id: function (id, size) {
        stringToUTF8(Module.kestrelPageId, id, size);
    },
});
