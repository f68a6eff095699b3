# Writes OUTPUT, a C++ file that holds the status page's files as string literals.
# cmake -DOUTPUT=web_assets.cpp -DWEB_DIR=log/web -P embed.cmake
set(assets
  "/|index.html|text/html"
  "/status.js|status.js|text/javascript"
  "/status.css|status.css|text/css")
set(text "// Made by log/web/embed.cmake from the files in log/web; not to be edited.\n#include \"web_assets.h\"\n\nnamespace kelvo::log {\n\nconst std::vector<WebAsset>& WebAssets()\n{\n    static const std::vector<WebAsset> assets = {\n")
foreach(asset ${assets})
  string(REPLACE "|" ";" parts "${asset}")
  list(GET parts 0 path)
  list(GET parts 1 file)
  list(GET parts 2 type)
  file(READ "${WEB_DIR}/${file}" body)
  string(FIND "${body}" ")KELVO_WEB\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the literal's end marker")
  endif()
  string(APPEND text "        {\"${path}\", \"${type}; charset=utf-8\", R\"KELVO_WEB(${body})KELVO_WEB\"},\n")
endforeach()
string(APPEND text "    };\n    return assets;\n}\n\n} // namespace kelvo::log\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
