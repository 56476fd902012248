package com.quendrel.lumivane.imagej;

import com.quendrel.lumivane.Parameters;
import ij.ImagePlus;
import ij.gui.GenericDialog;
import java.awt.Rectangle;

/** Plugins › Lmv › Lmv Box Blur…: repeated box blur of the region, each colour of the mosaic by itself. */
public final class BoxBlurPlugin extends LmvFilter<BoxBlurPlugin.Settings> {
    private static final Parameters.Range KERNEL = Parameters.BLUR_KERNEL.imageJ;
    private static final Parameters.Range CLASSES = Parameters.BLUR_CLASSES.imageJ;
    private static final Parameters.Range ITERATIONS = Parameters.BLUR_ITERATIONS.imageJ;

    /** What the dialog asks for. */
    static final class Settings {
        static final Settings DEFAULT = new Settings(KERNEL.byDefault, KERNEL.byDefault, CLASSES.byDefault,
                ITERATIONS.byDefault);

        final int kernelWidth;
        final int kernelHeight;
        final int classes;
        final int iterations;

        Settings(int kernelWidth, int kernelHeight, int classes, int iterations) {
            this.kernelWidth = kernelWidth;
            this.kernelHeight = kernelHeight;
            this.classes = classes;
            this.iterations = iterations;
        }

        @Override
        public boolean equals(Object other) {
            if (!(other instanceof Settings)) {
                return false;
            }
            Settings o = (Settings) other;
            return kernelWidth == o.kernelWidth && kernelHeight == o.kernelHeight && classes == o.classes
                    && iterations == o.iterations;
        }

        @Override
        public int hashCode() {
            return ((kernelWidth * 31 + kernelHeight) * 31 + classes) * 31 + iterations;
        }
    }

    @Override
    void addFields(GenericDialog dialog, ImagePlus imp, boolean macro) {
        Settings d = Settings.DEFAULT;
        addInteger(dialog, "Kernel_width", macro ? d.kernelWidth : recall("box_blur.kernel_width", d.kernelWidth),
                "pixels of its colour, " + KERNEL.min + " to " + KERNEL.max);
        addInteger(dialog, "Kernel_height", macro ? d.kernelHeight : recall("box_blur.kernel_height", d.kernelHeight),
                "pixels of its colour, " + KERNEL.min + " to " + KERNEL.max);
        addInteger(dialog, "Classes", macro ? d.classes : recall("box_blur.classes", d.classes),
                "colours: 1 top left, 2 adds top right and bottom left, 3 all four");
        addInteger(dialog, "Iterations", macro ? d.iterations : recall("box_blur.iterations", d.iterations),
                "passes of the blur, " + ITERATIONS.min + " to " + ITERATIONS.max);
    }

    @Override
    Settings readFields(GenericDialog dialog, ImagePlus imp) {
        return new Settings(nextInteger(dialog, "Kernel width", KERNEL), nextInteger(dialog, "Kernel height", KERNEL),
                nextInteger(dialog, "Classes", CLASSES), nextInteger(dialog, "Iterations", ITERATIONS));
    }

    /** What the kernel acts as, in pixels of the image: an even size acts as the next odd one. */
    @Override
    String fieldNote(GenericDialog dialog, Settings s) {
        int width = s.kernelWidth | 1;
        int height = s.kernelHeight | 1;
        boolean even = width != s.kernelWidth || height != s.kernelHeight;
        return "The kernel" + (even ? ", " + s.kernelWidth + " x " + s.kernelHeight + ", acts as " + width + " x "
                + height + " (an even size acts as the next odd one)" : "") + ": " + width + " x " + height
                + " pixels of one colour, " + span(width) + " x " + span(height) + " pixels of the image.";
    }

    /** How many pixels of the image an odd kernel of one colour's pixels spans: they lie 2 apart. */
    static long span(int kernel) {
        return 2L * kernel - 1;
    }

    @Override
    void remember(Settings s, ImagePlus imp) {
        keep("box_blur.kernel_width", s.kernelWidth);
        keep("box_blur.kernel_height", s.kernelHeight);
        keep("box_blur.classes", s.classes);
        keep("box_blur.iterations", s.iterations);
    }

    @Override
    boolean filter(Settings s, short[] pixels, int width, int height, Rectangle region,
            MosaicOperations.Monitor monitor) {
        return MosaicOperations.boxBlur(pixels, width, height, region, s.kernelWidth, s.kernelHeight, s.classes,
                s.iterations, monitor);
    }
}
