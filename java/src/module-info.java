/**
 * lmvnative: native image operations on 16-bit colour-filter-mosaic frames, called through
 * {@link com.quendrel.lumivane.LmvNativeMethods}. The jar carries the native module of each
 * platform it was built for under {@code native/<os>-<arch>/}; {@link com.quendrel.lumivane.NativeLibrary}
 * loads it.
 *
 * <p>On JDK 24 and later, loading the native module is a restricted operation: a launcher that runs
 * this module from the module path passes {@code --enable-native-access=com.quendrel.lumivane.lmvnative}
 * (or lists the option in a jlink image's {@code --add-options}, or a jpackage application's
 * {@code --java-options}) to avoid the JVM's warning. Under
 * {@code --illegal-native-access=deny} without it, the load fails with an error that names the option.
 *
 * <p>In a jlink or jpackage image, the module file may lie in the image's own folder of native code
 * ({@code lib/}, {@code bin\} on Windows), where jlink puts the libraries of a jmod made with
 * {@code --libs}: it is then loaded there, with nothing extracted.
 */
module com.quendrel.lumivane.lmvnative {
    // Only to see whether the application has started java.util.logging before the load; the
    // module runs without it.
    requires static java.logging;

    exports com.quendrel.lumivane;
}
