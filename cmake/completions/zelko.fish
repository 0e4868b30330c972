# fish completion for zelko, loaded the first time zelko is completed. The installed zelko
# writes the completions then, with the environments and roles of the person at the keyboard
# (never those of whoever built the package); names after --prefix are asked on every Tab.
if command -q zelko
    zelko completion fish 2>/dev/null | source
end
