package com.quendrel.lumivane;

/**
 * Started in a fresh JVM by {@link JarLoadTest}: makes one call of the library and prints where
 * the module came from, or the loader's error.
 */
public final class JarLoadProbe {
    private JarLoadProbe() {}

    public static void main(String[] args) {
        System.out.println("resource " + NativeLibrary.resourcePath());
        try {
            short[] reference = TestFrames.random(20 * 20, 1);
            short[] target = TestFrames.shifted(reference, 20, 20, 2, 0, TestFrames.random(20 * 20, 2));
            int[] shift = new int[2];
            LmvNativeMethods.nativeComputeAlignment(reference, target, 16, 16, 2, 2, shift);
            System.out.println("shift " + shift[0] + " " + shift[1]);
            System.out.println("loaded " + NativeLibrary.loadedFrom());
        } catch (UnsatisfiedLinkError e) {
            System.out.println("error " + e.getMessage());
            System.exit(3);
        }
    }
}
