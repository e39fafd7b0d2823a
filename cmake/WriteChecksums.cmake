# Run by the install after every other rule (install(SCRIPT) shares the
# install's scope): writes SHA256SUMS beside the files the install laid down,
# in the form `sha256sum -c` reads.

set(release_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(names "")
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    file(RELATIVE_PATH name ${release_root} ${file})
    list(APPEND names ${name})
endforeach()
list(REMOVE_DUPLICATES names)
list(REMOVE_ITEM names SHA256SUMS)
list(SORT names)
set(lines "")
foreach(name IN LISTS names)
    file(SHA256 ${release_root}/${name} sum)
    string(APPEND lines "${sum}  ${name}\n")
endforeach()
file(WRITE ${release_root}/SHA256SUMS "${lines}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${release_root}/SHA256SUMS)
