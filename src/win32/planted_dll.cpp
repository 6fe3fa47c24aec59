// A library that lies beside the test program only, as a planted copy of a
// system library would: SystemLibrary must not load it.
extern "C" __declspec(dllexport) int ZentoraPlanted() {
  return 42;
}
