// The program each host layer is linked into whole, with only the layers
// below it (tests/CMakeLists.txt): it links only if no code of the layer
// calls a layer above.
int main() {
    return 0;
}
