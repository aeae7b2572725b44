// One file compiled with the include directories of one layer's own sources,
// including one header of another layer (PROBE_HEADER). It is built only by
// the layer-rule tests, never by the default build.
#include PROBE_HEADER

int main() {
    return 0;
}
