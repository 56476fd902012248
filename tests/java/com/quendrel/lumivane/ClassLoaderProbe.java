package com.quendrel.lumivane;

import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;

/**
 * Started in a fresh JVM by {@link LoaderFallbackTest}: loads the library jar given as argument
 * in two class loaders of their own, one after the other (as an application that reloads its
 * plugins does), calls the library in each and prints where each took the module from.
 */
public final class ClassLoaderProbe {
    private ClassLoaderProbe() {}

    public static void main(String[] args) throws Exception {
        URL jar = Path.of(args[0]).toUri().toURL();
        for (int round = 1; round <= 2; round++) {
            try (URLClassLoader loader = new URLClassLoader(new URL[] {jar}, ClassLoader.getPlatformClassLoader())) {
                Class<?> methods = Class.forName("com.quendrel.lumivane.LmvNativeMethods", true, loader);
                Class<?> library = Class.forName("com.quendrel.lumivane.NativeLibrary", true, loader);
                library.getMethod("load").invoke(null);
                short[] reference = TestFrames.random(20 * 20, 1);
                short[] target = TestFrames.shifted(reference, 20, 20, 2, 0, TestFrames.random(20 * 20, 2));
                int[] shift = new int[2];
                Method align = methods.getMethod("nativeComputeAlignment", short[].class, short[].class, int.class,
                        int.class, int.class, int.class, int[].class);
                align.invoke(null, reference, target, 16, 16, 2, 2, shift);
                System.out.println("round " + round + " shift " + shift[0] + " " + shift[1] + " loaded "
                        + library.getMethod("loadedFrom").invoke(null));
            }
        }
    }
}
