package com.quendrel.lumivane.imagej;

import com.quendrel.lumivane.Parameters;
import ij.ImagePlus;
import ij.gui.GenericDialog;
import java.awt.Rectangle;

/**
 * Plugins › Lmv › Lmv Anisotropic Diffusion…: iterated edge-preserving diffusion, guided pixel by
 * pixel. The region receives what diffusing the whole image gives there.
 */
public final class AnisotropicDiffusionPlugin extends LmvFilter<AnisotropicDiffusionPlugin.Settings> {
    private static final Parameters.Range ITERATIONS = Parameters.DIFFUSION_ITERATIONS.imageJ;
    private static final Parameters.Range KAPPA_BASE = Parameters.KAPPA_BASE.imageJ;
    private static final Parameters.Range KAPPA_RANGE = Parameters.KAPPA_RANGE.imageJ;

    /** What the dialog asks for. */
    static final class Settings {
        static final Settings DEFAULT = new Settings(ITERATIONS.byDefault, KAPPA_BASE.byDefault, KAPPA_RANGE.byDefault,
                SAME_IMAGE);

        final int iterations;
        final int kappaBase;
        final int kappaRange;
        final String guide;

        Settings(int iterations, int kappaBase, int kappaRange, String guide) {
            this.iterations = iterations;
            this.kappaBase = kappaBase;
            this.kappaRange = kappaRange;
            this.guide = guide;
        }

        @Override
        public boolean equals(Object other) {
            if (!(other instanceof Settings)) {
                return false;
            }
            Settings o = (Settings) other;
            return iterations == o.iterations && kappaBase == o.kappaBase && kappaRange == o.kappaRange
                    && guide.equals(o.guide);
        }

        @Override
        public int hashCode() {
            return ((iterations * 31 + kappaBase) * 31 + kappaRange) * 31 + guide.hashCode();
        }
    }

    @Override
    void addFields(GenericDialog dialog, ImagePlus imp, boolean macro) {
        Settings d = Settings.DEFAULT;
        addInteger(dialog, "Iterations", macro ? d.iterations : recall("diffusion.iterations", d.iterations),
                "steps of smoothing, " + ITERATIONS.min + " to " + ITERATIONS.max);
        addInteger(dialog, "Kappa_base", macro ? d.kappaBase : recall("diffusion.kappa_base", d.kappaBase),
                "grey levels: steps above it stay edges where the guide is white");
        addInteger(dialog, "Kappa_range", macro ? d.kappaRange : recall("diffusion.kappa_range", d.kappaRange),
                "grey levels added to it as the guide darkens to black");
        addGuideChoice(dialog, imp, macro ? SAME_IMAGE : recall("diffusion.guide", SAME_IMAGE),
                "this image, or an open 16-bit image of its size", "Kappa range");
    }

    @Override
    Settings readFields(GenericDialog dialog, ImagePlus imp) {
        int iterations = nextInteger(dialog, "Iterations", ITERATIONS);
        int kappaBase = nextInteger(dialog, "Kappa base", KAPPA_BASE);
        int kappaRange = nextInteger(dialog, "Kappa range", KAPPA_RANGE);
        String guide = dialog.getNextChoice();
        guideSamples(guide, imp);
        return new Settings(iterations, kappaBase, kappaRange, guide);
    }

    @Override
    void remember(Settings s, ImagePlus imp) {
        keep("diffusion.iterations", s.iterations);
        keep("diffusion.kappa_base", s.kappaBase);
        keep("diffusion.kappa_range", s.kappaRange);
        keep("diffusion.guide", s.guide);
    }

    @Override
    boolean filter(Settings s, short[] pixels, int width, int height, Rectangle region,
            MosaicOperations.Monitor monitor) {
        return MosaicOperations.anisotropicDiffusion(pixels, guideSamples(s.guide, image), width, height, region,
                s.iterations, s.kappaBase, s.kappaRange, monitor);
    }
}
