// The version of the module, as text in its file, for the Java loader: before it loads a module
// it reads the file and finds this marker, so that a module of another version (or another
// library of the same file name) is refused with a clear reason instead of failing at its first
// call. The marker is no exported symbol; it is found by its bytes. The loader's side of the
// format is NativeLibrary.moduleVersion(); the build gives both sides the marker's text
// (LMV_MODULE_VERSION_MARKER in the top CMakeLists.txt).
namespace {

#if !defined(LMV_VERSION) || !defined(LMV_MODULE_VERSION_MARKER)
#error "LMV_VERSION and LMV_MODULE_VERSION_MARKER must name the project version and its marker"
#endif

// "used" keeps the otherwise unreferenced array in the object file.
[[gnu::used]] const char kVersionMarker[] = LMV_MODULE_VERSION_MARKER LMV_VERSION;

}  // namespace
