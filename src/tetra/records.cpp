#include "tetra/records.h"

namespace tetra {

constinit thread_local distan_rec distan{};
constinit thread_local surfac_rec surfac{};
constinit thread_local normal_rec normal{};
constinit thread_local angles_rec angles{};
constinit thread_local volume_rec volume{};
constinit thread_local sphere_rec sphere{};
constinit thread_local imat1_rec imat1{};
constinit thread_local satel_rec satel{};
constinit thread_local base_rec base{};
constinit thread_local field_rec field{};
constinit thread_local estim_rec estim{};
constinit thread_local densit_rec densit{};
constinit thread_local vdensi_rec vdensi{};
constinit thread_local determ_rec determ{};
constinit thread_local divdeb_rec divdeb{};

}  // namespace tetra
