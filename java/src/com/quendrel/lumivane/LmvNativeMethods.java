package com.quendrel.lumivane;

/**
 * The native image operations of lmvnative, on 16-bit frames that still carry their 2 x 2
 * colour-filter mosaic. Frames are row-major with no gap between rows; {@code short} samples are
 * read as unsigned 16-bit values.
 *
 * <p>Every call is synchronous and stateless and computes on a team of worker threads. Calls
 * from several Java threads at once are independent. A null array raises
 * {@link NullPointerException}, an array shorter than the call needs raises
 * {@link ArrayIndexOutOfBoundsException}, sizes that no Java array can hold raise
 * {@link IllegalArgumentException}, and scratch memory that cannot be had raises
 * {@link OutOfMemoryError}; parameters that leave nothing to compute are no error.
 *
 * <p>The native module is loaded when this class is initialised, by {@link NativeLibrary#load()}.
 * If it cannot be loaded then, each call raises {@link UnsatisfiedLinkError} until it is loaded:
 * call {@link NativeLibrary#load()} first to learn the cause (it raises the error with the cause
 * and the remedy), and again once the cause is removed; the methods work from then on.
 */
public final class LmvNativeMethods {
    static {
        try {
            NativeLibrary.load();
        } catch (UnsatisfiedLinkError e) {
            // The class stays usable: an error here would leave it unusable for the life of the
            // class loader, even after the cause is gone. A call then raises the JVM's
            // UnsatisfiedLinkError, and NativeLibrary.load() names the cause and tries again.
        }
    }

    private LmvNativeMethods() {}

    /**
     * Repeated separable box blur of a region, each colour plane by itself, in integer
     * arithmetic. {@code output} receives a copy of {@code input} with the region smoothed.
     */
    public static native void nativeBoxBlur(short[] input, short[] output, int width, int height, int kernelWidth,
            int kernelHeight, int regionX, int regionY, int regionWidth, int regionHeight, int colourClasses,
            int iterations);

    /**
     * Edge-preserving bilateral filter over same-colour neighbours, with a per-pixel range scale
     * from {@code guide} placed between per-phase black and white levels (four each).
     */
    public static native void nativeBilateralDenoise(short[] input, short[] guide, int width, int height, int regionX,
            int regionY, int regionWidth, int regionHeight, int radius, double[] blackLevels, double[] whiteLevels,
            short[] output);

    /**
     * Iterated edge-preserving diffusion of a signed 32-bit frame, with a per-pixel edge threshold
     * from {@code guide}; {@code output} receives values 0 to 65535.
     */
    public static native void nativeAnisotropicDiffusion(int[] input, short[] guide, int width, int height,
            int iterations, int kappaBase, int kappaRange, int[] output);

    /**
     * The shift, in steps of two samples within {@code searchRadius}, that best aligns
     * {@code target} on {@code reference} by the sum of absolute differences over the central
     * {@code windowWidth} x {@code windowHeight} window, with a small penalty on the shift's length.
     * Both frames are {@code (windowWidth + 2 * searchRadius)} samples wide and
     * {@code (windowHeight + 2 * searchRadius)} rows high. {@code shiftOut[0]} receives dx and
     * {@code shiftOut[1]} dy. {@code threadCount} sets the worker team (1 below 2, at most the
     * number of processors); the result does not depend on it.
     */
    public static native void nativeComputeAlignment(short[] reference, short[] target, int windowWidth,
            int windowHeight, int searchRadius, int threadCount, int[] shiftOut);
}
