#pragma once

// One second-order recursive section, Direct Form I, with its own state.
class BiquadFilter {
public:
    BiquadFilter();
    virtual ~BiquadFilter() = default;

    void setSampleRate(double rate);  // rate > 0
    void setCoefficients(double b0, double b1, double b2, double a0, double a1, double a2);  // a0 != 0
    void setPassThrough() { setCoefficients(1, 0, 0, 1, 0, 0); }
    void clearState() { x1 = x2 = y1 = y2 = 0; }
    // Audio EQ Cookbook high-pass; 0 < frequency < rate/2, q > 0.
    void designHighPass(double frequency, double q);

    double tick(double x) {
        const double y = b2 * x2 + b0 * x + b1 * x1 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    // Two samples, a then b, as two ticks; their outputs in place. Two at a
    // time the state needs no shifting between them.
    void tick2(double& a, double& b) {
        const double ya = b2 * x2 + b0 * a + b1 * x1 - a1 * y1 - a2 * y2;
        const double yb = b2 * x1 + b0 * b + b1 * a - a1 * ya - a2 * y1;
        x2 = a;
        x1 = b;
        y2 = ya;
        y1 = yb;
        a = ya;
        b = yb;
    }

    double sampleRate;
    double x1, x2;
    double y1, y2;
    double b0, b1, b2;  // normalised by the leading feedback coefficient
    double a0;          // always 1 once set
    double a1, a2;
};
