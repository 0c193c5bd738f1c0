// Geocentric frame transformations: products with the axes stored by
// cp_time_param, and plane rotations by its stored sines and cosines.
#include "vuraruro/transform.h"

#include <cmath>

#include "vuraruro/time_param.h"

namespace vuraruro {
namespace {

// Plain float triple, used only in this file to hand stored axes to onto_axes and from_axes; x, y,
// z take record fields 1, 2, 3 in that order.
struct vec3 {
  float x, y, z;
};

// Dot product in float, three multiplies and two adds; every forward product with stored axes is
// three of these.
float dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Components of v along the axes ex, ey, ez (unit vectors of the target frame
// given in the source frame).
void onto_axes(vec3 v, vec3 ex, vec3 ey, vec3 ez, float& x, float& y, float& z) {
  // v is a copy, so writing x cannot disturb the y and z products even when the caller's output
  // variables are its input variables. The result is the matrix with rows ex, ey, ez applied to v;
  // for orthonormal axes, from_axes with the same three axes undoes it.
  x = dot(v, ex);
  y = dot(v, ey);
  z = dot(v, ez);
}

// Sum of the axes ex, ey, ez (unit vectors of the source frame given in the
// target frame) weighted by the components of v.
void from_axes(vec3 v, vec3 ex, vec3 ey, vec3 ez, float& x, float& y, float& z) {
  // Matrix with columns ex, ey, ez applied to v, the transpose of onto_axes. For example ex =
  // (0,1,0), ey = (-1,0,0), ez = (0,0,1) send v = (1,0,0) to (0,1,0), and onto_axes with the same
  // axes brings (0,1,0) back to (1,0,0).
  x = v.x * ex.x + v.y * ey.x + v.z * ez.x;
  y = v.x * ex.y + v.y * ey.y + v.z * ez.y;
  z = v.x * ex.z + v.y * ey.z + v.z * ez.z;
}

// Stored vectors, taken from a record that the caller binds once per call.
vec3 gs(const timp01_rec& r) { return {r.gs1, r.gs2, r.gs3}; }
// Each accessor copies fields 1, 2, 3 of one record into x, y, z. The public routines below use
// them in fixed triples, and swapping two accessors in a triple would swap or mirror output axes
// with no error.
vec3 gm(const timp01_rec& r) { return {r.gm1, r.gm2, r.gm3}; }
vec3 ge(const timp01_rec& r) { return {r.ge1, r.ge2, r.ge3}; }
vec3 ps(const timp02_rec& r) { return {r.ps1, r.ps2, r.ps3}; }
vec3 gd(const timp02_rec& r) { return {r.gd1, r.gd2, r.gd3}; }
vec3 pe(const timp02_rec& r) { return {r.pe1, r.pe2, r.pe3}; }
vec3 gegs(const timp03_rec& r) { return {r.gegs1, r.gegs2, r.gegs3}; }
vec3 peps(const timp06_rec& r) { return {r.peps1, r.peps2, r.peps3}; }
vec3 xeima(const timp07_rec& r) { return {r.xeima1, r.xeima2, r.xeima3}; }
vec3 yeima(const timp07_rec& r) { return {r.yeima1, r.yeima2, r.yeima3}; }
vec3 xeism(const timp08_rec& r) { return {r.xeism1, r.xeism2, r.xeism3}; }
vec3 yeism(const timp08_rec& r) { return {r.yeism1, r.yeism2, r.yeism3}; }
vec3 yeigm(const timp09_rec& r) { return {r.yeigm1, r.yeigm2, r.yeigm3}; }
vec3 zeigm(const timp09_rec& r) { return {r.zeigm1, r.zeigm2, r.zeigm3}; }
vec3 yeigq(const timp10_rec& r) { return {r.yeigq1, r.yeigq2, r.yeigq3}; }
vec3 zeigq(const timp10_rec& r) { return {r.zeigq1, r.zeigq2, r.zeigq3}; }
vec3 xeoma(const timp12_rec& r) { return {r.xeoma1, r.xeoma2, r.xeoma3}; }
vec3 yeoma(const timp12_rec& r) { return {r.yeoma1, r.yeoma2, r.yeoma3}; }
vec3 xeosm(const timp13_rec& r) { return {r.xeosm1, r.xeosm2, r.xeosm3}; }
vec3 yeosm(const timp13_rec& r) { return {r.yeosm1, r.yeosm2, r.yeosm3}; }
vec3 yeogm(const timp14_rec& r) { return {r.yeogm1, r.yeogm2, r.yeogm3}; }
vec3 zeogm(const timp14_rec& r) { return {r.zeogm1, r.zeogm2, r.zeogm3}; }
vec3 yeogq(const timp15_rec& r) { return {r.yeogq1, r.yeogq2, r.yeogq3}; }
vec3 zeogq(const timp15_rec& r) { return {r.zeogq1, r.zeogq2, r.zeogq3}; }

// IAU 1976 precession (Lieske et al. 1977, A&A 58, 1) from J2000.0 to the
// day count dj, as the rotation R3(-z) R2(theta) R3(-zeta); its columns are
// the J2000 axes in GEI of date. Double: the angles reach 2300" per century
// and the matrix is rounded once, at the end. UT stands in for TT: their
// difference of about a minute moves the equinox by 1e-4".
struct precession {
  // Day count the axes were computed for. It is compared exactly against timp16.dj, so any change
  // in the stored day count, however small, forces a recomputation.
  double dj = 0.0;
  // Starts false so that the default dj of 0.0 is not taken as a match while the state's day count
  // is also 0.0 before any set-up. Otherwise the zero-initialized axes would stay in use and every
  // J2000 result would be zero.
  bool valid = false;
  // Fed to from_axes for J2000 to GEI and to onto_axes for the way back, so the inverse is the
  // transpose and needs no second matrix.
  vec3 x, y, z;
};

// Returns a valid record for any dj. At dj = 36525 the century count is 0, all three angles vanish
// and the result is the identity: x = (1,0,0), y = (0,1,0), z = (0,0,1).
precession precession_from_j2000(double dj) {
  constexpr double j2000_day = 36525.0;  // JD 2451545.0 on the day count
  constexpr double arcsec = 3.14159265358979323846 / (180.0 * 3600.0);
  // A day count of 40177.5 gives t = 0.1. Day counts before the epoch give negative t and, to
  // first order, angles of the opposite sign.
  const double t = (dj - j2000_day) / 36525.0;  // Julian centuries from J2000.0
  // Cubic polynomials in t are evaluated by Horner's rule in arcseconds, then scaled to radians.
  // At t = 1 they give about 2306.54", 2307.33" and 2003.84" for zeta, z and theta, near 0.0112,
  // 0.0112 and 0.0097 rad.
  const double zeta = ((0.017998 * t + 0.30188) * t + 2306.2181) * t * arcsec;
  const double z = ((0.018203 * t + 1.09468) * t + 2306.2181) * t * arcsec;
  const double theta = ((-0.041833 * t - 0.42665) * t + 2004.3109) * t * arcsec;
  const double sze = std::sin(zeta), cze = std::cos(zeta);
  const double sz = std::sin(z), cz = std::cos(z);
  const double st = std::sin(theta), ct = std::cos(theta);
  // The inner brace lists fill x, y and z in member order, after dj and valid. The explicit float
  // casts are required because braced initialization rejects narrowing from double.
  return {dj, true,
          {float(cz * ct * cze - sz * sze), float(sz * ct * cze + cz * sze), float(st * cze)},
          {float(-cz * ct * sze - sz * cze), float(-sz * ct * sze + cz * cze), float(-st * sze)},
          {float(-cz * st), float(-sz * st), float(ct)}};
}

// The set-up does not work the precession out (the grid builder never uses
// it); the J2000 routines do, once per instant: a conversion usually runs
// both ways or over many vectors of one instant.
thread_local precession last_precession;

// Returns the cached matrix for timp16.dj and rebuilds it only when the day count differs from the
// one it was built for. The reference points into this thread's cache and is overwritten by the
// next call in the same thread that sees another day count, so callers use it at once.
const precession& precession_of_state() {
  precession& p = last_precession;
  // Because the cache is thread_local, each thread keeps, fills and rebuilds its own copy.
  if (!p.valid || p.dj != timp16.dj) p = precession_from_j2000(timp16.dj);
  return p;
}

}  // namespace

// --- J2000 <-> GEI ---

void t_j2000_to_gei(float xj2k, float yj2k, float zj2k, float& xgei, float& ygei, float& zgei) {
  // Both directions go through the same cache, so a J2000 to GEI call followed by GEI to J2000 at
  // one instant computes the trigonometry once.
  const precession& p = precession_of_state();
  from_axes({xj2k, yj2k, zj2k}, p.x, p.y, p.z, xgei, ygei, zgei);
}

void t_gei_to_j2000(float xgei, float ygei, float zgei, float& xj2k, float& yj2k, float& zj2k) {
  // onto_axes with the same columns applies the transpose, which inverts the rotation as far as
  // float rounding keeps the columns orthonormal.
  const precession& p = precession_of_state();
  onto_axes({xgei, ygei, zgei}, p.x, p.y, p.z, xj2k, yj2k, zj2k);
}

// --- GEI <-> GEO ---

void t_gei_to_geo(float xgei, float ygei, float zgei, float& xgeo, float& ygeo, float& zgeo) {
  // Only the stored cosine and sine of the sidereal angle are read; no angle is recomputed here.
  const timp00_rec& st = timp00;
  const float c = st.cgst;
  const float s = st.sgst;
  // Rotation about Z. With c = 0 and s = 1, a GEI vector (1,0,0) becomes GEO (0,-1,0).
  xgeo = c * xgei + s * ygei;
  ygeo = c * ygei - s * xgei;
  zgeo = zgei;
}

void t_geo_to_gei(float xgeo, float ygeo, float zgeo, float& xgei, float& ygei, float& zgei) {
  const timp00_rec& st = timp00;
  const float c = st.cgst;
  const float s = st.sgst;
  // Transpose of the forward rotation: with the same c = 0 and s = 1, GEO (0,-1,0) returns to GEI
  // (1,0,0).
  xgei = c * xgeo - s * ygeo;
  ygei = s * xgeo + c * ygeo;
  zgei = zgeo;
}

// --- GSE: X sun, Y ecliptic pole x sun, Z ecliptic pole ---

void t_gei_to_gse(float xgei, float ygei, float zgei, float& xgse, float& ygse, float& zgse) {
  // GSE axes stored in GEI: X from gs and Z from ge in timp01, Y from gegs in timp03. The forward
  // routine projects onto them, and t_gse_to_gei rebuilds from the same three.
  const timp01_rec& t01 = timp01;
  const timp03_rec& t03 = timp03;
  onto_axes({xgei, ygei, zgei}, gs(t01), gegs(t03), ge(t01), xgse, ygse, zgse);
}
void t_gse_to_gei(float xgse, float ygse, float zgse, float& xgei, float& ygei, float& zgei) {
  const timp01_rec& t01 = timp01;
  const timp03_rec& t03 = timp03;
  from_axes({xgse, ygse, zgse}, gs(t01), gegs(t03), ge(t01), xgei, ygei, zgei);
}
// The same GSE axes expressed in GEO, from timp02 and timp06, so a GEO vector reaches GSE in one
// product without passing through GEI.
void t_geo_to_gse(float xgeo, float ygeo, float zgeo, float& xgse, float& ygse, float& zgse) {
  const timp02_rec& t02 = timp02;
  const timp06_rec& t06 = timp06;
  onto_axes({xgeo, ygeo, zgeo}, ps(t02), peps(t06), pe(t02), xgse, ygse, zgse);
}
void t_gse_to_geo(float xgse, float ygse, float zgse, float& xgeo, float& ygeo, float& zgeo) {
  const timp02_rec& t02 = timp02;
  const timp06_rec& t06 = timp06;
  from_axes({xgse, ygse, zgse}, ps(t02), peps(t06), pe(t02), xgeo, ygeo, zgeo);
}

// --- GSM: X sun, Y along dipole x sun ---

void t_gei_to_gsm(float xgei, float ygei, float zgei, float& xgsm, float& ygsm, float& zgsm) {
  // GSM shares its X axis gs with GSE; its Y and Z come from timp09.
  const timp01_rec& t01 = timp01;
  const timp09_rec& t09 = timp09;
  onto_axes({xgei, ygei, zgei}, gs(t01), yeigm(t09), zeigm(t09), xgsm, ygsm, zgsm);
}
void t_gsm_to_gei(float xgsm, float ygsm, float zgsm, float& xgei, float& ygei, float& zgei) {
  const timp01_rec& t01 = timp01;
  const timp09_rec& t09 = timp09;
  from_axes({xgsm, ygsm, zgsm}, gs(t01), yeigm(t09), zeigm(t09), xgei, ygei, zgei);
}
// GEO counterpart: X from ps in timp02, which the GEO to GSE pair also uses, and Y and Z from
// timp14.
void t_geo_to_gsm(float xgeo, float ygeo, float zgeo, float& xgsm, float& ygsm, float& zgsm) {
  const timp02_rec& t02 = timp02;
  const timp14_rec& t14 = timp14;
  onto_axes({xgeo, ygeo, zgeo}, ps(t02), yeogm(t14), zeogm(t14), xgsm, ygsm, zgsm);
}
void t_gsm_to_geo(float xgsm, float ygsm, float zgsm, float& xgeo, float& ygeo, float& zgeo) {
  const timp02_rec& t02 = timp02;
  const timp14_rec& t14 = timp14;
  from_axes({xgsm, ygsm, zgsm}, ps(t02), yeogm(t14), zeogm(t14), xgeo, ygeo, zgeo);
}

// --- SM: Z dipole axis, Y as in GSM ---

void t_gei_to_sm(float xgei, float ygei, float zgei, float& xsma, float& ysma, float& zsma) {
  // SM takes its Z axis from gm in timp01, the same axis the GEI to MAG pair uses; X and Y come
  // from timp08.
  const timp08_rec& t08 = timp08;
  const timp01_rec& t01 = timp01;
  onto_axes({xgei, ygei, zgei}, xeism(t08), yeism(t08), gm(t01), xsma, ysma, zsma);
}
void t_sm_to_gei(float xsma, float ysma, float zsma, float& xgei, float& ygei, float& zgei) {
  const timp08_rec& t08 = timp08;
  const timp01_rec& t01 = timp01;
  from_axes({xsma, ysma, zsma}, xeism(t08), yeism(t08), gm(t01), xgei, ygei, zgei);
}
// GEO counterpart, with Z from gd in timp02, shared with the GEO to MAG pair.
void t_geo_to_sm(float xgeo, float ygeo, float zgeo, float& xsma, float& ysma, float& zsma) {
  const timp13_rec& t13 = timp13;
  const timp02_rec& t02 = timp02;
  onto_axes({xgeo, ygeo, zgeo}, xeosm(t13), yeosm(t13), gd(t02), xsma, ysma, zsma);
}
void t_sm_to_geo(float xsma, float ysma, float zsma, float& xgeo, float& ygeo, float& zgeo) {
  const timp13_rec& t13 = timp13;
  const timp02_rec& t02 = timp02;
  from_axes({xsma, ysma, zsma}, xeosm(t13), yeosm(t13), gd(t02), xgeo, ygeo, zgeo);
}

// --- MAG: Z dipole axis, Y along rotation axis x dipole ---

void t_gei_to_mag(float xgei, float ygei, float zgei, float& xmag, float& ymag, float& zmag) {
  // MAG and SM share the Z axis gm, so they differ only by a turn about Z, which t_mag_to_sm
  // performs from stored sines and cosines.
  const timp07_rec& t07 = timp07;
  const timp01_rec& t01 = timp01;
  onto_axes({xgei, ygei, zgei}, xeima(t07), yeima(t07), gm(t01), xmag, ymag, zmag);
}
void t_mag_to_gei(float xmag, float ymag, float zmag, float& xgei, float& ygei, float& zgei) {
  const timp07_rec& t07 = timp07;
  const timp01_rec& t01 = timp01;
  from_axes({xmag, ymag, zmag}, xeima(t07), yeima(t07), gm(t01), xgei, ygei, zgei);
}
void t_geo_to_mag(float xgeo, float ygeo, float zgeo, float& xmag, float& ymag, float& zmag) {
  const timp12_rec& t12 = timp12;
  const timp02_rec& t02 = timp02;
  onto_axes({xgeo, ygeo, zgeo}, xeoma(t12), yeoma(t12), gd(t02), xmag, ymag, zmag);
}
void t_mag_to_geo(float xmag, float ymag, float zmag, float& xgeo, float& ygeo, float& zgeo) {
  const timp12_rec& t12 = timp12;
  const timp02_rec& t02 = timp02;
  from_axes({xmag, ymag, zmag}, xeoma(t12), yeoma(t12), gd(t02), xgeo, ygeo, zgeo);
}

// --- GSEQ: X sun, Y along sun rotation axis x sun ---

void t_gei_to_gseq(float xgei, float ygei, float zgei, float& xgsq, float& ygsq, float& zgsq) {
  // GSEQ shares X axis gs with GSE and GSM; its Y and Z come from timp10.
  const timp01_rec& t01 = timp01;
  const timp10_rec& t10 = timp10;
  onto_axes({xgei, ygei, zgei}, gs(t01), yeigq(t10), zeigq(t10), xgsq, ygsq, zgsq);
}
void t_gseq_to_gei(float xgsq, float ygsq, float zgsq, float& xgei, float& ygei, float& zgei) {
  const timp01_rec& t01 = timp01;
  const timp10_rec& t10 = timp10;
  from_axes({xgsq, ygsq, zgsq}, gs(t01), yeigq(t10), zeigq(t10), xgei, ygei, zgei);
}
// GEO counterpart: X from ps, Y and Z from timp15.
void t_geo_to_gseq(float xgeo, float ygeo, float zgeo, float& xgsq, float& ygsq, float& zgsq) {
  const timp02_rec& t02 = timp02;
  const timp15_rec& t15 = timp15;
  onto_axes({xgeo, ygeo, zgeo}, ps(t02), yeogq(t15), zeogq(t15), xgsq, ygsq, zgsq);
}
void t_gseq_to_geo(float xgsq, float ygsq, float zgsq, float& xgeo, float& ygeo, float& zgeo) {
  const timp02_rec& t02 = timp02;
  const timp15_rec& t15 = timp15;
  from_axes({xgsq, ygsq, zgsq}, ps(t02), yeogq(t15), zeogq(t15), xgeo, ygeo, zgeo);
}

// --- Plane rotations ---

void t_gse_to_gsm(float xgse, float ygse, float zgse, float& xgsm, float& ygsm, float& zgsm) {
  // Every plane rotation reads only timp11. This pair uses cdze and sdze and passes X through;
  // with c = 0 and s = 1, GSE (0,1,0) becomes GSM (0,0,-1).
  const timp11_rec& st = timp11;
  const float c = st.cdze;
  const float s = st.sdze;
  xgsm = xgse;
  ygsm = ygse * c + zgse * s;
  zgsm = zgse * c - ygse * s;
}

// Transpose of t_gse_to_gsm: with c = 0 and s = 1, GSM (0,0,-1) returns to GSE (0,1,0).
void t_gsm_to_gse(float xgsm, float ygsm, float zgsm, float& xgse, float& ygse, float& zgse) {
  const timp11_rec& st = timp11;
  const float c = st.cdze;
  const float s = st.sdze;
  xgse = xgsm;
  ygse = c * ygsm - s * zgsm;
  zgse = s * ygsm + c * zgsm;
}

// The sign pattern is that of t_gsm_to_gse, not t_gse_to_gsm. With c = 0 and s = 1, GSE (0,1,0)
// becomes GSEQ (0,0,1).
void t_gse_to_gseq(float xgse, float ygse, float zgse, float& xgsq, float& ygsq, float& zgsq) {
  const timp11_rec& st = timp11;
  const float c = st.ctetq;
  const float s = st.stetq;
  xgsq = xgse;
  ygsq = c * ygse - s * zgse;
  zgsq = s * ygse + c * zgse;
}

// Transpose of the forward turn: with c = 0 and s = 1, GSEQ (0,0,1) goes back to GSE (0,1,0).
void t_gseq_to_gse(float xgsq, float ygsq, float zgsq, float& xgse, float& ygse, float& zgse) {
  const timp11_rec& st = timp11;
  const float c = st.ctetq;
  const float s = st.stetq;
  xgse = xgsq;
  ygse = c * ygsq + s * zgsq;
  zgse = c * zgsq - s * ygsq;
}

// Turn about Y by the tilt whose cosine and sine are cmu and smu. With c = 0.8 and s = 0.6, GSM
// (1,0,0) becomes SM (0.8,0,0.6), and the length is kept.
void t_gsm_to_sm(float xgsm, float ygsm, float zgsm, float& xsma, float& ysma, float& zsma) {
  const timp11_rec& st = timp11;
  const float c = st.cmu;
  const float s = st.smu;
  xsma = c * xgsm - s * zgsm;
  ysma = ygsm;
  zsma = s * xgsm + c * zgsm;
}

// Transpose: with the same c and s, SM (0.8,0,0.6) returns to GSM (1,0,0), since 0.64 + 0.36 = 1
// and 0.48 - 0.48 = 0.
void t_sm_to_gsm(float xsma, float ysma, float zsma, float& xgsm, float& ygsm, float& zgsm) {
  const timp11_rec& st = timp11;
  const float c = st.cmu;
  const float s = st.smu;
  xgsm = c * xsma + s * zsma;
  ygsm = ysma;
  zgsm = c * zsma - s * xsma;
}

// Turn about the shared Z axis by cphi and sphi. With c = 0 and s = 1, MAG (1,0,0) becomes SM
// (0,1,0).
void t_mag_to_sm(float xmag, float ymag, float zmag, float& xsma, float& ysma, float& zsma) {
  const timp11_rec& st = timp11;
  const float c = st.cphi;
  const float s = st.sphi;
  xsma = c * xmag - s * ymag;
  ysma = s * xmag + c * ymag;
  zsma = zmag;
}

// Transpose: with c = 0 and s = 1, SM (0,1,0) goes back to MAG (1,0,0).
void t_sm_to_mag(float xsma, float ysma, float zsma, float& xmag, float& ymag, float& zmag) {
  const timp11_rec& st = timp11;
  const float c = st.cphi;
  const float s = st.sphi;
  xmag = c * xsma + s * ysma;
  ymag = c * ysma - s * xsma;
  zmag = zsma;
}

// --- Composites ---

void t_mag_to_gsm(float xmag, float ymag, float zmag, float& xgsm, float& ygsm, float& zgsm) {
  // The SM components live in locals between the two turns, so the order is fixed: first about Z
  // by cphi, then about Y by cmu. Both steps read only timp11.
  float xsma, ysma, zsma;
  t_mag_to_sm(xmag, ymag, zmag, xsma, ysma, zsma);
  t_sm_to_gsm(xsma, ysma, zsma, xgsm, ygsm, zgsm);
}

// Reverse order of t_mag_to_gsm, each step the transpose of its counterpart, so the two composites
// undo each other.
void t_gsm_to_mag(float xgsm, float ygsm, float zgsm, float& xmag, float& ymag, float& zmag) {
  float xsma, ysma, zsma;
  t_gsm_to_sm(xgsm, ygsm, zgsm, xsma, ysma, zsma);
  t_sm_to_mag(xsma, ysma, zsma, xmag, ymag, zmag);
}

// Goes through GSE: first the cdze, sdze turn back to GSE, then the ctetq, stetq turn. Both turn
// about X, so xgsq equals xgsm.
void t_gsm_to_gseq(float xgsm, float ygsm, float zgsm, float& xgsq, float& ygsq, float& zgsq) {
  float xgse, ygse, zgse;
  t_gsm_to_gse(xgsm, ygsm, zgsm, xgse, ygse, zgse);
  t_gse_to_gseq(xgse, ygse, zgse, xgsq, ygsq, zgsq);
}

// Reverse order of t_gsm_to_gseq, with the same pass-through X.
void t_gseq_to_gsm(float xgsq, float ygsq, float zgsq, float& xgsm, float& ygsm, float& zgsm) {
  float xgse, ygse, zgse;
  t_gseq_to_gse(xgsq, ygsq, zgsq, xgse, ygse, zgse);
  t_gse_to_gsm(xgse, ygse, zgse, xgsm, ygsm, zgsm);
}

// --- Short entry points ---

void tgeigeo(float a, float b, float c, float& x, float& y, float& z) { t_gei_to_geo(a, b, c, x, y, z); }
// The wrappers add no state or work of their own. Because a, b and c are copies, and the inner
// routines also take values, in-place calls still work through them.
void tgeogei(float a, float b, float c, float& x, float& y, float& z) { t_geo_to_gei(a, b, c, x, y, z); }
void tgeigse(float a, float b, float c, float& x, float& y, float& z) { t_gei_to_gse(a, b, c, x, y, z); }
void tgsegei(float a, float b, float c, float& x, float& y, float& z) { t_gse_to_gei(a, b, c, x, y, z); }
void tgeogse(float a, float b, float c, float& x, float& y, float& z) { t_geo_to_gse(a, b, c, x, y, z); }
void tgsegeo(float a, float b, float c, float& x, float& y, float& z) { t_gse_to_geo(a, b, c, x, y, z); }
void tgeigsm(float a, float b, float c, float& x, float& y, float& z) { t_gei_to_gsm(a, b, c, x, y, z); }
void tgsmgei(float a, float b, float c, float& x, float& y, float& z) { t_gsm_to_gei(a, b, c, x, y, z); }
void tgeogsm(float a, float b, float c, float& x, float& y, float& z) { t_geo_to_gsm(a, b, c, x, y, z); }
void tgsmgeo(float a, float b, float c, float& x, float& y, float& z) { t_gsm_to_geo(a, b, c, x, y, z); }
void tgeisma(float a, float b, float c, float& x, float& y, float& z) { t_gei_to_sm(a, b, c, x, y, z); }
void tsmagei(float a, float b, float c, float& x, float& y, float& z) { t_sm_to_gei(a, b, c, x, y, z); }
void tgeosma(float a, float b, float c, float& x, float& y, float& z) { t_geo_to_sm(a, b, c, x, y, z); }
void tsmageo(float a, float b, float c, float& x, float& y, float& z) { t_sm_to_geo(a, b, c, x, y, z); }
void tgeimag(float a, float b, float c, float& x, float& y, float& z) { t_gei_to_mag(a, b, c, x, y, z); }
void tmaggei(float a, float b, float c, float& x, float& y, float& z) { t_mag_to_gei(a, b, c, x, y, z); }
void tgeomag(float a, float b, float c, float& x, float& y, float& z) { t_geo_to_mag(a, b, c, x, y, z); }
void tmaggeo(float a, float b, float c, float& x, float& y, float& z) { t_mag_to_geo(a, b, c, x, y, z); }
void tgeigsq(float a, float b, float c, float& x, float& y, float& z) { t_gei_to_gseq(a, b, c, x, y, z); }
void tgsqgei(float a, float b, float c, float& x, float& y, float& z) { t_gseq_to_gei(a, b, c, x, y, z); }
void tgeogsq(float a, float b, float c, float& x, float& y, float& z) { t_geo_to_gseq(a, b, c, x, y, z); }
void tgsqgeo(float a, float b, float c, float& x, float& y, float& z) { t_gseq_to_geo(a, b, c, x, y, z); }
void tgsegsm(float a, float b, float c, float& x, float& y, float& z) { t_gse_to_gsm(a, b, c, x, y, z); }
void tgsmgse(float a, float b, float c, float& x, float& y, float& z) { t_gsm_to_gse(a, b, c, x, y, z); }
void tgsegsq(float a, float b, float c, float& x, float& y, float& z) { t_gse_to_gseq(a, b, c, x, y, z); }
void tgsqgse(float a, float b, float c, float& x, float& y, float& z) { t_gseq_to_gse(a, b, c, x, y, z); }
void tgsmsma(float a, float b, float c, float& x, float& y, float& z) { t_gsm_to_sm(a, b, c, x, y, z); }
void tsmagsm(float a, float b, float c, float& x, float& y, float& z) { t_sm_to_gsm(a, b, c, x, y, z); }
void tmagsma(float a, float b, float c, float& x, float& y, float& z) { t_mag_to_sm(a, b, c, x, y, z); }
void tsmamag(float a, float b, float c, float& x, float& y, float& z) { t_sm_to_mag(a, b, c, x, y, z); }
void tmaggsm(float a, float b, float c, float& x, float& y, float& z) { t_mag_to_gsm(a, b, c, x, y, z); }
void tgsmmag(float a, float b, float c, float& x, float& y, float& z) { t_gsm_to_mag(a, b, c, x, y, z); }
void tgsmgsq(float a, float b, float c, float& x, float& y, float& z) { t_gsm_to_gseq(a, b, c, x, y, z); }
void tgsqgsm(float a, float b, float c, float& x, float& y, float& z) { t_gseq_to_gsm(a, b, c, x, y, z); }

}  // namespace vuraruro
