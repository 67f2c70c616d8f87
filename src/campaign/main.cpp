#include "campaign/campaign.hpp"

// Campaigns of pelmora-run over targets and seeds, locally or on Slurm.
int main(int argc, char** argv) { return pelmora::campaign::campaign_main(argc, argv); }
