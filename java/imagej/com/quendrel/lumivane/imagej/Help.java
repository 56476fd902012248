package com.quendrel.lumivane.imagej;

import java.util.LinkedHashMap;
import java.util.Map;

/** What the Help button of each Lmv dialog, and Help › About Plugins › About Lmv, show. */
final class Help {
    static final String BOX_BLUR = "Lmv Box Blur";
    static final String BILATERAL = "Lmv Bilateral Denoise";
    static final String DIFFUSION = "Lmv Anisotropic Diffusion";
    static final String ALIGN = "Lmv Align Stack";

    private static final Map<String, String> TEXTS = new LinkedHashMap<>();

    static {
        TEXTS.put(BOX_BLUR, "<p>Box blur of each colour plane by itself: every second column and row from each"
                + " of the four top-left samples of the region, so that colours never mix. Each iteration takes the"
                + " truncated mean of <i>kernel_width</i> plane samples along the rows, then of <i>kernel_height</i>"
                + " along the columns (an even size acts as the next odd one). <i>classes</i> 1 smooths only the"
                + " even column and row, 2 adds the two mixed phases, 3 all four.</p>"
                + "<p>Macro: <code>kernel_width=5 kernel_height=5 classes=3 iterations=1</code></p>");
        TEXTS.put(BILATERAL, "<p>Edge-preserving filter: each sample becomes the weighted mean of the samples of"
                + " its own colour within <i>radius</i> pixels, weighed by distance and by how close they are to"
                + " it. The guide sets the strength pixel by pixel: at or below <i>black</i> it smooths most, at"
                + " <i>white</i> least. Black and white take one level for all four colour phases or four separated"
                + " by commas (even column and row, odd column and even row, even column and odd row, odd column and"
                + " row); black must lie below white. The levels offered are those of the image: 0.1 % and 99.9 %"
                + " of its samples lie at or below them.</p>"
                + "<p>Macro: <code>radius=2 black=127,128,128,127 white=3700 guide=[same image]</code></p>");
        TEXTS.put(DIFFUSION, "<p>Iterated edge-preserving diffusion: in each iteration every sample moves a quarter"
                + " of the way toward the mean of its neighbours of the same colour, each weighed by 1 / (1 + (d / K)"
                + "<sup>2</sup>) for its difference d. The edge threshold K is <i>kappa_base</i> where the guide is"
                + " white (65535) and gains <i>kappa_range</i> as the guide falls to black (0), so differences well"
                + " below K are evened out and edges above it survive. The selection receives exactly what diffusing"
                + " the whole image gives there.</p>"
                + "<p>Macro: <code>iterations=5 kappa_base=200 kappa_range=800 guide=[same image]</code></p>");
        TEXTS.put(ALIGN, "<p>Finds the shift of every slice onto the first, in steps of two samples (so that"
                + " colour phases stay aligned; <i>radius</i> must be even), over the largest centred window the"
                + " slices allow, and moves each slice by it: samples that nothing covers become 0. The shifts go"
                + " to the Results table as rows of <code>Slice</code>, <code>dx</code> and <code>dy</code> after"
                + " those it holds (<code>clear</code> empties it first), also in batch mode: a macro reads them"
                + " with <code>getResult(\"dx\", row)</code>. <code>threads=0</code> uses all processors. It works"
                + " on stacks in memory and cannot be undone.</p>"
                + "<p>Macro: <code>radius=16 threads=0</code></p>");
    }

    private static final String COMMON = "<p>The Lmv commands work on 16-bit images, such as a camera's raw mosaic"
            + " (for example <code>unprocessed_raw -T</code>'s TIFF), and give exactly the results of the lmvnative"
            + " library. The three filters change the current slice (Edit &gt; Undo undoes it) or, when asked, every"
            + " slice; the selection's bounding rectangle is the region, and only what the selection covers changes."
            + " Preview shows the current slice; Esc stops a long run and leaves the image as it was.</p>";

    private Help() {}

    /** The help of one command, as HTML that ImageJ shows in a window. */
    static String html(String command) {
        String text = TEXTS.get(command);
        return "<html><h2>" + command + "</h2>" + (text != null ? text : "") + COMMON + "</html>";
    }

    /** Every command's help, for About Lmv. */
    static String about(String version, String loadedFrom) {
        StringBuilder html = new StringBuilder("<html><h2>lmvnative " + version + " for ImageJ</h2>");
        html.append("<p>Four commands under Plugins &gt; Lmv, from the plugin jar lmvnative_ij-").append(version)
                .append(".jar, which carries the library and its native modules.</p>");
        for (Map.Entry<String, String> entry : TEXTS.entrySet()) {
            html.append("<h3>").append(entry.getKey()).append("</h3>").append(entry.getValue());
        }
        html.append(COMMON);
        html.append("<p>Native module: ").append(loadedFrom != null ? loadedFrom : "not loaded yet").append("</p>");
        return html.append("</html>").toString();
    }
}
